#pragma once

#include <exception>

namespace norvale {

// Save recovery found that the open note may no longer be edited.
class NoteRecoveryAccessFailure : public std::exception {
 public:
  enum class Kind { editPermissionLost };

  explicit NoteRecoveryAccessFailure(Kind kind = Kind::editPermissionLost) : kind_(kind) {}
  Kind kind() const { return kind_; }
  const char* what() const noexcept override { return "EDIT_PERMISSION_LOST"; }

 private:
  Kind kind_;
};

}  // namespace norvale
