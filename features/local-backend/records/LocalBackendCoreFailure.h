#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// The refusal of every local backend record: records refuse rather than
// repair, and a thrown failure means nothing of the input was kept.
class LocalBackendCoreFailure : public std::exception {
 public:
  enum class Kind {
    invalidPayload,
    invalidDescriptor,
    invalidState,
    reservationPending,
    contextMismatch,
  };

  explicit LocalBackendCoreFailure(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // "INVALID_PAYLOAD", "INVALID_DESCRIPTOR", "INVALID_STATE",
  // "RESERVATION_PENDING", "CONTEXT_MISMATCH".
  std::string_view code() const;
  const char* what() const noexcept override;

  bool operator==(const LocalBackendCoreFailure& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
