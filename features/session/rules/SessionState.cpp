/*
 * Maps each session state to its case name as static text.
 */
#include "features/session/rules/SessionState.h"

namespace norvale {

std::string_view rawValue(SessionState state) {
  switch (state) {
    case SessionState::signedOut:
      return "signedOut";
    case SessionState::active:
      return "active";
    case SessionState::refreshing:
      return "refreshing";
    case SessionState::reloginRequired:
      return "reloginRequired";
    case SessionState::storageFailure:
      return "storageFailure";
  }
  // Reached only by a value outside the enumerators, which then reads as the initial state.
  return "signedOut";
}

}  // namespace norvale
