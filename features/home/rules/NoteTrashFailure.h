#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// Why the trash panel stopped on a meeting it read or a lifecycle reply it
// got: the reply was off its shape, the user may no longer manage the note,
// or the note is not in a state the operation can move it from. Each kind has
// the check code the panel's message ends with. An immutable value.
class NoteTrashFailure : public std::exception {
 public:
  enum class Kind { responseInvalid, accessChanged, stateChanged };

  explicit NoteTrashFailure(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // "NOTE_LIFECYCLE_RESPONSE_INVALID", "NOTE_LIFECYCLE_ACCESS_CHANGED" or
  // "NOTE_LIFECYCLE_STATE_CHANGED".
  std::string_view checkCode() const;
  const char* what() const noexcept override;

 private:
  Kind kind_;
};

}  // namespace norvale
