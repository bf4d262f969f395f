#pragma once

#include "platform/web/PageFunction.h"

namespace norvale {

// The functions the chat page puts on its window for the pane host to call
// (pages/chat), each named and given its parameters once.
struct ChatPage {
  // The first push of the state, then every later one; true when accepted.
  static constexpr PageFunction<1> bootstrap{"norvaleChatBootstrap", {"value"}};
  static constexpr PageFunction<1> receive{"norvaleChatReceive", {"value"}};
  // Ends composition, freezes the page and answers {text, epoch}.
  static constexpr PageFunction<0> prepareClose{"norvaleChatPrepareClose"};
  // The same for a navigation `request` {operation, epoch, draftRevision}:
  // the page posts NAVIGATION_BARRIER for the operation as its last message
  // and answers {state "READY", text, epoch, draftRevision, lastSequence},
  // the sequence number that message carries (asked again, the same).
  static constexpr PageFunction<1> prepareNavigation{"norvaleChatPrepareNavigation", {"request"}};
  static constexpr PageFunction<1> prepareSelectedClose{"norvaleChatPrepareSelectedClose",
                                                        {"request"}};
  // Lets the page take input again after the navigation `operation` (null:
  // after a close that kept the pane).
  static constexpr PageFunction<1> releaseNavigation{"norvaleChatReleaseNavigation", {"operation"}};
};

}  // namespace norvale
