/*
 * Gives one fixed code through both accessors, whatever kind_ holds; the literals outlive the
 * exception.
 */
#include "features/session/failures/NoteRecoveryAccessFailure.h"

namespace norvale {

std::string_view NoteRecoveryAccessFailure::code() const {
  return "EDIT_PERMISSION_LOST";
}

const char* NoteRecoveryAccessFailure::what() const noexcept {
  return "EDIT_PERMISSION_LOST";
}

}  // namespace norvale
