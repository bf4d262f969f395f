#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// A freshly read meeting record says the user may no longer edit the open
// note: the draft can no longer be saved. Raised by the callers of the
// recovery access policy when it answers false, so that the denial then
// travels like a refusal by the service. An immutable value.
class NoteRecoveryAccessFailure : public std::exception {
 public:
  enum class Kind {
    editPermissionLost,
  };

  explicit NoteRecoveryAccessFailure(Kind kind = Kind::editPermissionLost) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // "EDIT_PERMISSION_LOST"
  std::string_view code() const;
  const char* what() const noexcept override;

  bool operator==(const NoteRecoveryAccessFailure& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
