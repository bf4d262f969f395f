#include "features/chat/rules/ChatFolderEntryHandOff.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/chat/rules/ChatCoordinator.h"
#include "features/chat/rules/ChatHost.h"
#include "features/chat/rules/ChatNavigationReceipt.h"
#include "features/chat/rules/ChatResume.h"

namespace norvale {

namespace {

using json = nlohmann::json;

std::optional<std::int64_t> counter(const json& snapshot, const char* key) {
  return integer(member(snapshot, key), 0, kMaxSafeInteger);
}

// Why the chat kept its draft: written to the log, so that a refused switch
// says which step refused.
bool refused(const std::string& why) {
  log::info(log::Domain::shell, "folder switch: the note keeps its input (" + why + ")");
  return false;
}

}  // namespace

ChatFolderEntryHandOff::ChatFolderEntryHandOff(const std::shared_ptr<ChatHost>& pane,
                                               const std::shared_ptr<ChatCoordinator>& chat,
                                               Shown shown)
    : pane_(pane),
      chat_(chat),
      hadPane_(pane != nullptr),
      hadChat_(chat != nullptr),
      shown_(std::move(shown)) {}

bool ChatFolderEntryHandOff::stillShown() const {
  auto [pane, chat] = shown_ ? shown_() : Shown::result_type{};
  return (hadPane_ ? pane && pane == pane_.lock() : !pane) &&
         (hadChat_ ? chat && chat == chat_.lock() : !chat);
}

void ChatFolderEntryHandOff::prepare(const std::string& operation, std::function<bool()> isCurrent,
                                     bool refuseSendIntent, std::function<void(bool)> done) const {
  if (!hadPane_) return done(hadChat_ ? refused("a chat without its pane") : true);
  std::shared_ptr<ChatHost> pane = pane_.lock();
  std::shared_ptr<ChatCoordinator> chat = chat_.lock();
  if (!hadChat_ || !pane || !chat) return done(refused("the chat pane went"));
  // A page that never started holds no draft and cannot answer: there is
  // nothing to hand over.
  if (!pane->navigationReady()) return done(true);
  const json before = chat->snapshot();
  const std::optional<std::int64_t> epoch = counter(before, "epoch");
  const std::optional<std::int64_t> revision = counter(before, "draftRevision");
  std::weak_ptr<ChatHost> weakPane = pane;
  std::weak_ptr<ChatCoordinator> weakChat = chat;
  pane->prepareNavigation(
      operation, false,
      [weakPane, weakChat, epoch, revision, operation, isCurrent = std::move(isCurrent),
       refuseSendIntent, done = std::move(done)](std::optional<ChatNavigationReceipt> receipt) {
        std::shared_ptr<ChatHost> pane = weakPane.lock();
        std::shared_ptr<ChatCoordinator> chat = weakChat.lock();
        if (!pane || !chat || !isCurrent()) return done(refused("superseded"));
        if (!pane->navigationReady() || !pane->navigationContextCurrent(operation) || !receipt)
          return done(refused("the chat pane kept its draft"));
        if (!epoch || receipt->epoch != *epoch)
          return done(refused("the chat's conversation changed"));
        const json now = chat->snapshot();
        // The page posts its last keystrokes just before it answers: a
        // revision that moved to the very text it answers with is that post.
        std::optional<std::int64_t> asked = revision;
        if (chat->resume().draft == receipt->text) asked = counter(now, "draftRevision");
        // A draft typed since the page was asked, or an answer under
        // another conversation, is not the draft to keep.
        if (counter(now, "draftRevision") != asked || counter(now, "epoch") != receipt->epoch)
          return done(refused("the chat draft changed meanwhile"));
        if (!chat->canLeaveForRecipe() || (refuseSendIntent && chat->resume().sendIntent))
          return done(refused("the chat is busy"));
        chat->retainClosingDraft(receipt->text, receipt->epoch, asked.value_or(-1));
        done(true);
      });
}

void ChatFolderEntryHandOff::release(const std::string& operation) const {
  if (std::shared_ptr<ChatHost> pane = pane_.lock(); hadPane_ && pane)
    pane->releaseNavigation(operation);
}

}  // namespace norvale
