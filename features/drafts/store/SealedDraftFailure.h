#pragma once

#include <exception>

namespace norvale {

// Why a sealed draft store refused: a rule of the record (invalid), a
// folder, file or file operation (storage), the key (keyUnavailable) or its
// limits (quota). A storage failure also tells whether the file system had
// no room left (ENOSPC, EDQUOT), which the user can do something about.
// Each store's traits turn it into its feature's own error.
class SealedDraftFailure : public std::exception {
 public:
  enum class Kind { invalid, storage, keyUnavailable, quota };

  explicit SealedDraftFailure(Kind kind, bool outOfSpace = false) noexcept
      : kind_(kind), outOfSpace_(kind == Kind::storage && outOfSpace) {}
  Kind kind() const noexcept { return kind_; }
  bool outOfSpace() const noexcept { return outOfSpace_; }
  const char* what() const noexcept override;

 private:
  Kind kind_;
  bool outOfSpace_;
};

}  // namespace norvale
