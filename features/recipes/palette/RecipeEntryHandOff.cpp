#include "features/recipes/palette/RecipeEntryHandOff.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "features/chat/rules/ChatCoordinator.h"
#include "features/chat/rules/ChatHost.h"
#include "features/chat/rules/ClosingDraft.h"

namespace norvale {

void handOffChatDraft(const std::shared_ptr<ChatHost>& host,
                      const std::shared_ptr<ChatCoordinator>& chat, std::function<bool()> current,
                      std::function<bool(const ChatHost&, const ChatCoordinator&)> shown,
                      std::function<void()> proceed, std::function<void()> refuse) {
  const nlohmann::json before = chat->snapshot();
  const ChatDraftMark asked = chatDraftMark(before);
  std::weak_ptr<ChatHost> weakHost = host;
  std::weak_ptr<ChatCoordinator> weakChat = chat;
  host->prepareClose([weakHost, weakChat, asked, current = std::move(current),
                      shown = std::move(shown), proceed = std::move(proceed),
                      refuse = std::move(refuse)](std::optional<ChatNavigationReceipt> receipt) {
    if (!current()) return;
    std::shared_ptr<ChatHost> h = weakHost.lock();
    std::shared_ptr<ChatCoordinator> c = weakChat.lock();
    if (!h || !c || !shown(*h, *c) || !receipt) return refuse();
    const nlohmann::json now = c->snapshot();
    if (!closingDraftHolds(now, asked, *receipt) || !c->canLeaveForRecipe()) return refuse();
    c->retainClosingDraft(receipt->text, receipt->epoch, chatDraftMark(now).revision.value_or(-1));
    proceed();
  });
}

}  // namespace norvale
