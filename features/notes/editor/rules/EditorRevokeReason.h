#pragma once

#include <string_view>

namespace norvale {

// Why the editor's document session is ended; the page is told the raw value.
enum class EditorRevokeReason {
  navigated,
  noteKindChanged,
  accessRevoked,
  signedOut,
  windowClosed
};

// "NAVIGATED", "NOTE_KIND_CHANGED", "ACCESS_REVOKED", "SIGNED_OUT",
// "WINDOW_CLOSED".
std::string_view rawValue(EditorRevokeReason reason);

}  // namespace norvale
