/*
 * Turns a failure's kind into a fixed check code; the codes are string literals, so a view of one
 * outlives the exception.
 */
#include "features/home/rules/NoteTrashFailure.h"

namespace norvale {

std::string_view NoteTrashFailure::checkCode() const {
  return what();
}

const char* NoteTrashFailure::what() const noexcept {
  switch (kind_) {
    case Kind::responseInvalid:
      return "NOTE_LIFECYCLE_RESPONSE_INVALID";
    case Kind::accessChanged:
      return "NOTE_LIFECYCLE_ACCESS_CHANGED";
    case Kind::stateChanged:
      return "NOTE_LIFECYCLE_STATE_CHANGED";
  }
  // Reached only if kind_ holds none of the enumerators above.
  return "NOTE_LIFECYCLE_REQUEST_FAILED";
}

}  // namespace norvale
