#include "features/notes/editor/rules/EditorRevokeReason.h"

namespace norvale {

std::string_view rawValue(EditorRevokeReason reason) {
  switch (reason) {
    case EditorRevokeReason::navigated:
      return "NAVIGATED";
    case EditorRevokeReason::noteKindChanged:
      return "NOTE_KIND_CHANGED";
    case EditorRevokeReason::accessRevoked:
      return "ACCESS_REVOKED";
    case EditorRevokeReason::signedOut:
      return "SIGNED_OUT";
    case EditorRevokeReason::windowClosed:
      return "WINDOW_CLOSED";
  }
  return "NAVIGATED";
}

}  // namespace norvale
