#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// A note body returned by a save could not be merged safely into the current draft.
// The note document subsystem throws it; the connection failure
// classification words it for the user. An immutable value.
class NoteSaveRecoveryFailure : public std::exception {
 public:
  enum class Kind {
    reconciliationFailed,
  };

  explicit NoteSaveRecoveryFailure(Kind kind = Kind::reconciliationFailed) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // "RECONCILIATION_FAILED"
  std::string_view code() const;
  const char* what() const noexcept override;

  bool operator==(const NoteSaveRecoveryFailure& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
