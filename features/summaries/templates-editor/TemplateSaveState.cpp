/*
 * Maps each save state to its fixed text; the views point at string literals, so they stay valid
 * for the whole run.
 */
#include "features/summaries/templates-editor/TemplateSaveState.h"

namespace norvale {

std::string_view wireText(TemplateSaveState state) {
  switch (state) {
    case TemplateSaveState::localSaved:
      return "LOCAL_SAVED";
    case TemplateSaveState::saving:
      return "SAVING";
    case TemplateSaveState::saved:
      return "SAVED";
    case TemplateSaveState::unknown:
      return "UNKNOWN";
    case TemplateSaveState::conflict:
      return "CONFLICT";
    case TemplateSaveState::invalid:
      return "INVALID";
    case TemplateSaveState::accessUnverified:
      return "ACCESS_UNVERIFIED";
    case TemplateSaveState::error:
      return "ERROR";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new state has no case.
  return "ERROR";
}

}  // namespace norvale
