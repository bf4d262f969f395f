#include "features/recipes/palette/RecipeEntryHandOff.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/json/BridgeValues.h"
#include "features/chat/rules/ChatCoordinator.h"
#include "features/chat/rules/ChatHost.h"

namespace norvale {

namespace {

std::optional<std::int64_t> draftCounter(const nlohmann::json& snapshot, const char* key) {
  return integer(member(snapshot, key), -kMaxSafeInteger, kMaxSafeInteger);
}

}  // namespace

void handOffChatDraft(const std::shared_ptr<ChatHost>& host,
                      const std::shared_ptr<ChatCoordinator>& chat, std::function<bool()> current,
                      std::function<bool(const ChatHost&, const ChatCoordinator&)> shown,
                      std::function<void()> proceed, std::function<void()> refuse) {
  const nlohmann::json before = chat->snapshot();
  const std::optional<std::int64_t> epoch = draftCounter(before, "epoch");
  const std::optional<std::int64_t> revision = draftCounter(before, "draftRevision");
  std::weak_ptr<ChatHost> weakHost = host;
  std::weak_ptr<ChatCoordinator> weakChat = chat;
  host->prepareClose([weakHost, weakChat, epoch, revision, current = std::move(current),
                      shown = std::move(shown), proceed = std::move(proceed),
                      refuse = std::move(refuse)](std::optional<ChatNavigationReceipt> receipt) {
    if (!current()) return;
    std::shared_ptr<ChatHost> h = weakHost.lock();
    std::shared_ptr<ChatCoordinator> c = weakChat.lock();
    if (!h || !c || !shown(*h, *c) || !receipt || !epoch || *epoch != receipt->epoch) {
      return refuse();
    }
    const nlohmann::json now = c->snapshot();
    if (draftCounter(now, "draftRevision") != revision ||
        draftCounter(now, "epoch") != receipt->epoch || !c->canLeaveForRecipe()) {
      return refuse();
    }
    c->retainClosingDraft(receipt->text, receipt->epoch, revision.value_or(-1));
    proceed();
  });
}

}  // namespace norvale
