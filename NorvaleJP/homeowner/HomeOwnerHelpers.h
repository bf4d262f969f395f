#pragma once

#include "core/apiclient/APIClient.h"

// Helpers the home owner's flows share.
namespace norvale::homeowner {

// The client's session can take calls.
inline bool usable(const APIClient& client) {
  const SessionState state = client.state();
  return state == SessionState::active || state == SessionState::refreshing;
}

}  // namespace norvale::homeowner
