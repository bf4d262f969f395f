/*
 * Gives each save state the one text the editor page reads, through a single switch that keeps no
 * state.
 */
#include "features/recipes/rules/RecipeSaveState.h"

namespace norvale {

std::string_view wireText(RecipeSaveState state) {
  switch (state) {
    case RecipeSaveState::localSaved:
      return "LOCAL_SAVED";
    case RecipeSaveState::saving:
      return "SAVING";
    case RecipeSaveState::saved:
      return "SAVED";
    case RecipeSaveState::unknown:
      return "UNKNOWN";
    case RecipeSaveState::conflict:
      return "CONFLICT";
    case RecipeSaveState::invalid:
      return "INVALID";
    case RecipeSaveState::accessUnverified:
      return "ACCESS_UNVERIFIED";
    case RecipeSaveState::deleted:
      return "DELETED";
    case RecipeSaveState::error:
      return "ERROR";
    case RecipeSaveState::revoked:
      return "REVOKED";
  }
  // Reached only by a value cast from outside the enum; it shows as an error, not as saved.
  return "ERROR";
}

}  // namespace norvale
