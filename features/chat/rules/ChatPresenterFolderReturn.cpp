// Leaving the inline folder or mine chat for a folder navigation's return:
// the page hands over its draft, the chat closes, and only then does the
// route navigate.
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/ChatPresenterEnvironment.h"
#include "features/folders/rules/FolderEntrySettlement.h"

namespace norvale {

namespace {

constexpr char kReturnNotConfirmed[] =
    "入力の確定と元の画面への移動を確認できません。現在のフォルダーを保持しています。"
    "（確認コード: CHAT_CLOSE_NOT_CONFIRMED）";

std::optional<std::int64_t> returnCounter(const nlohmann::json& snapshot, const char* key) {
  return integer(member(snapshot, key), 0, kMaxSafeInteger);
}

}  // namespace

Task<bool> ChatPresenter::settleFolderChatReturn(std::function<bool()> isCurrent,
                                                 std::function<bool()> commit) {
  if (!isCurrent()) co_return false;
  const bool inlineChat = chatScope_ && (chatScope_->kind() == ChatScope::Kind::folder ||
                                         chatScope_->kind() == ChatScope::Kind::mine);
  if (!inlineChat) {
    // Another chat in the way is never closed for a return.
    if (chatPanel_ || chatCoordinator_) co_return false;
    co_return commit();
  }
  if (!chatPanel_ || !chatCoordinator_ || folderChatDeparture_ ||
      !chatCoordinator_->canLeaveForRecipe() || chatCoordinator_->resume().sendIntent)
    co_return false;

  WeakPtr<ChatPresenter> weak = weak_.weakPtr();
  const std::string operation = crypto::UUID::random().lowercaseString();
  const std::optional<std::string> token =
      folderChatPresentation_ ? std::optional<std::string>(folderChatPresentation_->token)
                              : std::nullopt;
  const nlohmann::json state = chatCoordinator_->snapshot();
  const std::optional<std::int64_t> epoch = returnCounter(state, "epoch");
  auto revision =
      std::make_shared<std::optional<std::int64_t>>(returnCounter(state, "draftRevision"));
  std::weak_ptr<ChatHost> pane = chatPanel_;
  std::weak_ptr<ChatCoordinator> flow = chatCoordinator_;
  // A page that never started, or one hidden away, holds no draft to hand
  // over and cannot answer the barrier.
  const bool answers =
      !chatPanel_->isHomeSuspended() && !chatPanel_->noteDisengaged() &&
      (chatScope_->kind() == ChatScope::Kind::folder ? chatPanel_->navigationReady()
                                                     : chatPanel_->isPresented());
  folderChatDeparture_ = operation;
  changed();

  const auto current = [weak, isCurrent, operation, pane, flow, token, epoch, revision] {
    ChatPresenter* self = weak.get();
    auto host = pane.lock();
    auto coordinator = flow.lock();
    if (self == nullptr || !host || !coordinator || !isCurrent() ||
        self->folderChatDeparture_ != operation || self->chatPanel_ != host ||
        self->chatCoordinator_ != coordinator)
      return false;
    const auto& shown = self->folderChatPresentation_;
    if ((shown ? std::optional<std::string>(shown->token) : std::nullopt) != token) return false;
    const nlohmann::json now = coordinator->snapshot();
    return returnCounter(now, "epoch") == epoch &&
           returnCounter(now, "draftRevision") == *revision && coordinator->canLeaveForRecipe() &&
           !coordinator->resume().sendIntent;
  };
  auto committed = std::make_shared<bool>(false);

  // Nothing but the chat is held still: the chat pane hands over its draft,
  // and at the end its barrier and this departure's mark are given back.
  class FolderChatReturn final : public FolderEntryPreparation {
   public:
    FolderChatReturn(WeakPtr<ChatPresenter> weak, std::weak_ptr<ChatHost> pane,
                     std::weak_ptr<ChatCoordinator> flow, std::string operation,
                     std::optional<std::int64_t> epoch,
                     std::shared_ptr<std::optional<std::int64_t>> revision,
                     std::function<bool()> current, bool answers)
        : weak_(std::move(weak)),
          pane_(std::move(pane)),
          flow_(std::move(flow)),
          operation_(std::move(operation)),
          epoch_(epoch),
          revision_(std::move(revision)),
          current_(std::move(current)),
          answers_(answers) {}

    Task<bool> prepareDocument() override { co_return true; }
    bool documentCurrent() const override { return current_(); }
    void prepareChat(std::function<void(bool)> done) override {
      auto host = pane_.lock();
      if (!host) return done(false);
      if (!answers_) return done(current_());
      host->prepareNavigation(
          operation_, false,
          [flow = flow_, epoch = epoch_, revision = revision_, current = current_,
           done](std::optional<ChatNavigationReceipt> receipt) {
            auto coordinator = flow.lock();
            if (!receipt || !coordinator || !epoch || receipt->epoch != *epoch) return done(false);
            // The page posts its last keystrokes just before it answers: a
            // draft revision that moved to the very text it answers with is
            // that post, not a change behind the barrier's back.
            if (coordinator->resume().draft == receipt->text)
              *revision = returnCounter(coordinator->snapshot(), "draftRevision");
            if (!current()) return done(false);
            coordinator->retainClosingDraft(receipt->text, receipt->epoch, revision->value_or(-1));
            // A changed text raised the draft revision; the currency follows.
            *revision = returnCounter(coordinator->snapshot(), "draftRevision");
            done(true);
          });
    }
    void release() override {
      if (auto host = pane_.lock(); host && answers_) host->releaseNavigation(operation_);
      ChatPresenter* self = weak_.get();
      if (self == nullptr || self->folderChatDeparture_ != operation_) return;
      self->folderChatDeparture_.reset();
      self->changed();
    }

   private:
    const WeakPtr<ChatPresenter> weak_;
    const std::weak_ptr<ChatHost> pane_;
    const std::weak_ptr<ChatCoordinator> flow_;
    const std::string operation_;
    const std::optional<std::int64_t> epoch_;
    const std::shared_ptr<std::optional<std::int64_t>> revision_;
    const std::function<bool()> current_;
    const bool answers_;
  };

  FolderEntrySettlement::Steps steps;
  steps.isCurrent = current;
  steps.preparation = std::make_shared<FolderChatReturn>(weak, pane, flow, operation, epoch,
                                                         revision, current, answers);
  steps.commit = [weak, commit, committed] {
    ChatPresenter* self = weak.get();
    if (self == nullptr) return;
    self->closeChat(false);
    *committed = commit();
  };
  const bool settled = co_await FolderEntrySettlement::run(std::move(steps));
  const bool landed = settled && *committed;
  ChatPresenter* self = weak.get();
  if (landed || self == nullptr || !isCurrent()) co_return landed;
  // The user stays in the folder, with its chat bound again.
  self->bindFolderChat(self->environment_.folderChatContext());
  self->environment_.setStatus(kReturnNotConfirmed);
  self->environment_.publishShell();
  co_return false;
}

}  // namespace norvale
