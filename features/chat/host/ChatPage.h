#pragma once

#include "platform/web/PageFunction.h"

namespace norvale {

// The functions the chat page puts on its window for the pane host to call
// (pages/chat), each named and given its parameters once.
struct ChatPage {
  // The first push of the state, then every later one; true when accepted.
  static constexpr PageFunction<1> bootstrap{"norvaleChatBootstrap", {"value"}};
  static constexpr PageFunction<1> receive{"norvaleChatReceive", {"value"}};
  // Ends composition, freezes the page and answers {text, epoch}; the
  // navigation forms post NAVIGATION_BARRIER for `operation` last.
  static constexpr PageFunction<0> prepareClose{"norvaleChatPrepareClose"};
  static constexpr PageFunction<1> prepareNavigation{"norvaleChatPrepareNavigation", {"operation"}};
  static constexpr PageFunction<1> prepareSelectedClose{"norvaleChatPrepareSelectedClose",
                                                        {"operation"}};
  static constexpr PageFunction<0> releaseNavigation{"norvaleChatReleaseNavigation"};
};

}  // namespace norvale
