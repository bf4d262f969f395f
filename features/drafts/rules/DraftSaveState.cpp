/*
 * Maps each save state to the fixed text the page receives for it.
 */
#include "features/drafts/rules/DraftSaveState.h"

namespace norvale {

std::string_view wireText(DraftSaveState state) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new state without a text. A value outside the enum ends up as "ERROR" below.
  switch (state) {
    case DraftSaveState::localSaved:
      return "LOCAL_SAVED";
    case DraftSaveState::saving:
      return "SAVING";
    case DraftSaveState::saved:
      return "SAVED";
    case DraftSaveState::unknown:
      return "UNKNOWN";
    case DraftSaveState::conflict:
      return "CONFLICT";
    case DraftSaveState::invalid:
      return "INVALID";
    case DraftSaveState::accessUnverified:
      return "ACCESS_UNVERIFIED";
    case DraftSaveState::deleted:
      return "DELETED";
    case DraftSaveState::error:
      return "ERROR";
    case DraftSaveState::revoked:
      return "REVOKED";
  }
  return "ERROR";
}

}  // namespace norvale
