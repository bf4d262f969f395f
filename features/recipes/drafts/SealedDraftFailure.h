#pragma once

#include <exception>

namespace norvale {

// Why a sealed draft store refused: a rule of the record (invalid), a
// folder, file or file operation (storage), the key (keyUnavailable) or its
// limits (quota). Each store's traits turn it into its feature's own error.
class SealedDraftFailure : public std::exception {
 public:
  enum class Kind { invalid, storage, keyUnavailable, quota };

  explicit SealedDraftFailure(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;

 private:
  Kind kind_;
};

}  // namespace norvale
