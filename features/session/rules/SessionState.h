#pragma once

#include <string_view>

namespace norvale {

// The state of one session client, as the application shows it. Only
// `active` and `refreshing` count as a usable session.
enum class SessionState {
  signedOut,        // no session; the initial state
  active,           // tokens installed; requests may be made
  refreshing,       // a token refresh runs; requests still go out (they wait for it)
  reloginRequired,  // the service refused or could not renew the tokens
  storageFailure,   // the refresh-token vault failed
};

// The case name: "signedOut", "active", "refreshing", "reloginRequired",
// "storageFailure".
std::string_view rawValue(SessionState state);

// Requests may go out: `active`, or `refreshing` (closing a client in the
// middle of a refresh would sign the user out for nothing).
constexpr bool isUsable(SessionState state) {
  return state == SessionState::active || state == SessionState::refreshing;
}

}  // namespace norvale
