#pragma once

#include <functional>
#include <memory>

namespace norvale {

class ChatCoordinator;
class ChatHost;

// Before the recipes screen replaces a shown chat pane, the pane's page hands
// over its composer draft: the chat keeps it only when the page answered
// under the chat's current epoch and the draft revision did not move
// meanwhile, and only then does the screen open.
//
// `current` answers false once the entry this hand-off belongs to was
// replaced (the answer is then dropped); `shown` answers whether `host` and
// `chat` are still the shown chat. `proceed` runs once the draft is kept,
// `refuse` when it could not be. At most one of them runs, later, on the main
// thread.
void handOffChatDraft(const std::shared_ptr<ChatHost>& host,
                      const std::shared_ptr<ChatCoordinator>& chat, std::function<bool()> current,
                      std::function<bool(const ChatHost&, const ChatCoordinator&)> shown,
                      std::function<void()> proceed, std::function<void()> refuse);

}  // namespace norvale
