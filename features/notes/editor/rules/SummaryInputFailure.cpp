/*
 * Maps a failure's kind to a fixed name that serves as both its code and its exception message.
 */
#include "features/notes/editor/rules/SummaryInputFailure.h"

namespace norvale {

std::string_view SummaryInputFailure::code() const noexcept {
  switch (kind_) {
    case Kind::composing:
      return "composing";
    case Kind::blocked:
      return "blocked";
    case Kind::changed:
      return "changed";
    case Kind::timedOut:
      return "timedOut";
  }
  return "blocked";
}

const char* SummaryInputFailure::what() const noexcept {
  // Null-terminated because `code()` returns only views of whole string literals.
  return code().data();
}

}  // namespace norvale
