#pragma once

#include "features/chat/flows/ChatFlows.h"

namespace norvale {

// Test support: the chat state of whichever chat flows a test runs with, to
// set up a chat that is entering, shown or closing the way a test needs it.
inline ChatState& chatStateForTesting(ChatFlows& flows) {
  return flows.ownChatState();
}

}  // namespace norvale
