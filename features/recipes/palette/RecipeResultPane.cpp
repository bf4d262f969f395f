#include "features/recipes/palette/RecipeResultPane.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/chat/rules/ChatCoordinator.h"
#include "features/chat/rules/ChatHost.h"
#include "features/chat/rules/ClosingDraft.h"

namespace norvale {

namespace {

using nlohmann::json;

constexpr const char* kOpenFailed = "実行結果を開けませんでした。";
constexpr const char* kPageFailed =
    "実行結果を開けませんでした。レシピ一覧から開き直してください。";
constexpr const char* kChatBusy = "実行状況または添付の処理を確認してから閉じてください。";
constexpr const char* kDraftUnconfirmed = "入力を確定してから閉じてください。";

std::optional<std::int64_t> counter(const json& snapshot, const char* key) {
  return integer(member(snapshot, key), -kMaxSafeInteger, kMaxSafeInteger);
}

std::string token() {
  return crypto::UUID::random().lowercaseString();
}

}  // namespace

RecipeResultPane::RecipeResultPane(RecipeResultPaneEnvironment& environment,
                                   std::optional<std::string>& opening, bool& closing,
                                   bool& releasing)
    : environment_(environment), opening_(opening), closing_(closing), releasing_(releasing) {}

RecipeResultPane::~RecipeResultPane() {
  dismiss();
}

void RecipeResultPane::show(const std::string& ticket, std::shared_ptr<ChatCoordinator> chat) {
  if (!environment_.resultMayShow() || host_ || opening_ || !chat ||
      environment_.currentResult(ticket) != chat || !environment_.shellPresent())
    return;
  const std::string opening = token();
  opening_ = opening;
  environment_.publishShell();
  WeakPtr<RecipeResultPane> weak = weakFactory_.weakPtr();
  std::weak_ptr<ChatCoordinator> weakChat = chat;
  const std::string identity = environment_.identity();
  environment_.setShellInert(true, [weak, opening, ticket, weakChat, identity](bool confirmed) {
    if (RecipeResultPane* self = weak.get())
      self->opened(opening, ticket, weakChat, identity, confirmed);
  });
}

void RecipeResultPane::opened(const std::string& opening, const std::string& ticket,
                              std::weak_ptr<ChatCoordinator> weakChat, const std::string& identity,
                              bool confirmed) {
  if (opening_ != opening) return;
  std::shared_ptr<ChatCoordinator> chat = weakChat.lock();
  opening_.reset();
  if (!confirmed || !chat || environment_.identity() != identity || !environment_.commandsCount() ||
      environment_.currentResult(ticket) != chat) {
    environment_.synchronizeDocumentModality();
    environment_.publishShell();
    return;
  }
  std::shared_ptr<ChatHost> host;
  try {
    host = environment_.makeHost();
  } catch (...) {
    host = nullptr;
  }
  if (!host) {
    environment_.synchronizeDocumentModality();
    environment_.showStatus(kOpenFailed);
    return;
  }
  host_ = host;
  chat_ = chat;
  ticket_ = ticket;
  install(host, chat);
  host->publish(chat->snapshot());
  host->show(false, true);
  environment_.synchronizeDocumentModality();
  environment_.publishShell();
}

// Holds the screen, the pane and its chat weakly: a report does nothing once
// the screen is gone or shows another pane.
class RecipeResultPane::PaneListener final : public ChatHostListener {
 public:
  PaneListener(WeakPtr<RecipeResultPane> screen, const std::shared_ptr<ChatHost>& pane,
               const std::shared_ptr<ChatCoordinator>& chat)
      : screen_(std::move(screen)), pane_(pane), chat_(chat) {}

  void command(const ChatCommand& command) override {
    if (RecipeResultPane* self = screen_.get()) self->command(pane_, chat_, command);
  }
  void closeRequested() override {
    if (RecipeResultPane* self = screen_.get()) self->close([](bool) {});
  }
  void closed() override {
    RecipeResultPane* self = screen_.get();
    std::shared_ptr<ChatHost> h = pane_.lock();
    if (!self || !h || self->host_ != h) return;
    self->forget();
    self->environment_.synchronizeDocumentModality();
    self->environment_.publishShell();
  }
  void failed(const std::string&) override {
    RecipeResultPane* self = screen_.get();
    std::shared_ptr<ChatHost> h = pane_.lock();
    if (!self || !h || self->host_ != h) return;
    // Forgotten first: the pane's own close report then finds another pane.
    self->forget();
    h->close();
    self->environment_.synchronizeDocumentModality();
    self->environment_.showStatus(kPageFailed);
  }
  // The result is never a note's chat, a home composer or an inline pane.
  bool allowsNoteDisengagement() override { return true; }
  void footerGeometryChanged(double) override {}
  void folderContentSizing(double, double) override {}
  void manuallyResized() override {}
  void compactComposerFocusLost() override {}
  void notePresentationChanged() override {}
  void noteCoverChanged(double) override {}

 private:
  WeakPtr<RecipeResultPane> screen_;
  std::weak_ptr<ChatHost> pane_;
  std::weak_ptr<ChatCoordinator> chat_;
};

void RecipeResultPane::install(const std::shared_ptr<ChatHost>& host,
                               const std::shared_ptr<ChatCoordinator>& chat) {
  WeakPtr<RecipeResultPane> weak = weakFactory_.weakPtr();
  std::weak_ptr<ChatHost> weakHost = host;
  std::weak_ptr<ChatCoordinator> weakChat = chat;
  chat->setHooks({[weak, weakHost, weakChat](const json& state) {
                    RecipeResultPane* self = weak.get();
                    std::shared_ptr<ChatHost> h = weakHost.lock();
                    if (!self || !h || self->host_ != h || self->chat_ != weakChat.lock()) return;
                    h->publish(state);
                    // The screen's reset and result controls follow the chat.
                    self->environment_.publishShell();
                  },
                  {},
                  {}});
  host->setListener(std::make_shared<PaneListener>(weak, host, chat));
}

void RecipeResultPane::command(const std::weak_ptr<ChatHost>& weakHost,
                               const std::weak_ptr<ChatCoordinator>& weakChat,
                               const ChatCommand& command) {
  std::shared_ptr<ChatHost> host = weakHost.lock();
  std::shared_ptr<ChatCoordinator> chat = weakChat.lock();
  if (!host || !chat || host_ != host || chat_ != chat || !environment_.commandsCount()) return;
  if (counter(chat->snapshot(), "epoch") != command.contextEpoch) return;
  if (closing_) {
    // The user went on in the pane: the close gives way, and its page
    // answer is dropped by the cleared close ticket.
    closeTicket_.reset();
    closing_ = false;
    releasing_ = false;
    environment_.synchronizeDocumentModality();
  }
  const std::string& action = command.action;
  if (action == "CLOSE") {
    close([](bool) {});
    return;
  }
  // A result pane shows its one run: no thread lists, no home controls.
  if (action == "NEW_THREAD" || action == "SELECT_THREAD" || action == "DELETE_THREAD" ||
      action == "MORE_THREADS" || action == "HOME_SEARCH" || action == "HOME_SIDEBAR")
    return;
  chat->handle(command);
}

void RecipeResultPane::forget() {
  if (chat_) {
    // The screen still follows the chat (its reset waits for the answer).
    WeakPtr<RecipeResultPane> weak = weakFactory_.weakPtr();
    chat_->setHooks({[weak](const json&) {
                       if (RecipeResultPane* self = weak.get()) self->environment_.publishShell();
                     },
                     {},
                     {}});
  }
  host_ = nullptr;
  chat_ = nullptr;
  ticket_.reset();
  closeTicket_.reset();
  closing_ = false;
  releasing_ = false;
}

void RecipeResultPane::close(std::function<void(bool)> completion) {
  if (!host_) return completion(true);
  if (closing_ || !chat_) return completion(false);
  if (!chat_->canCloseRecipePresentation()) {
    environment_.showStatus(kChatBusy);
    return completion(false);
  }
  closing_ = true;
  const std::string closeTicket = token();
  closeTicket_ = closeTicket;
  const json snapshot = chat_->snapshot();
  const ChatDraftMark asked = chatDraftMark(snapshot);
  WeakPtr<RecipeResultPane> weak = weakFactory_.weakPtr();
  std::weak_ptr<ChatHost> weakHost = host_;
  std::weak_ptr<ChatCoordinator> weakChat = chat_;
  const std::string identity = environment_.identity();
  host_->prepareClose(
      [weak, closeTicket, weakHost, weakChat, identity, asked,
       completion = std::move(completion)](std::optional<ChatNavigationReceipt> receipt) mutable {
        RecipeResultPane* self = weak.get();
        if (!self) return completion(false);
        self->answered(closeTicket, weakHost, weakChat, identity, asked, std::move(receipt),
                       std::move(completion));
      });
}

bool RecipeResultPane::sameClose(const std::string& closeTicket,
                                 const std::weak_ptr<ChatHost>& weakHost,
                                 const std::weak_ptr<ChatCoordinator>& weakChat,
                                 const std::string& identity,
                                 const std::optional<std::string>& ticket) const {
  std::shared_ptr<ChatHost> host = weakHost.lock();
  std::shared_ptr<ChatCoordinator> chat = weakChat.lock();
  return host && chat && host_ == host && chat_ == chat && environment_.identity() == identity &&
         ticket_ == ticket && closeTicket_ == closeTicket;
}

void RecipeResultPane::answered(const std::string& closeTicket,
                                const std::weak_ptr<ChatHost>& weakHost,
                                const std::weak_ptr<ChatCoordinator>& weakChat,
                                const std::string& identity, const ChatDraftMark& asked,
                                std::optional<ChatNavigationReceipt> receipt,
                                std::function<void(bool)> completion) {
  const std::optional<std::string> ticket = ticket_;
  if (!sameClose(closeTicket, weakHost, weakChat, identity, ticket)) return completion(false);
  const json now = chat_->snapshot();
  const bool accepted =
      receipt && closingDraftHolds(now, asked, *receipt) && chat_->canCloseRecipePresentation();
  if (!accepted) {
    closing_ = false;
    closeTicket_.reset();
    environment_.showStatus(kDraftUnconfirmed);
    return completion(false);
  }
  chat_->retainClosingDraft(receipt->text, receipt->epoch,
                            chatDraftMark(now).revision.value_or(-1));
  // Keeping the draft may have moved the revision on: that is the one the
  // release must still find.
  const std::optional<std::int64_t> expected = counter(chat_->snapshot(), "draftRevision");
  releasing_ = true;
  WeakPtr<RecipeResultPane> weak = weakFactory_.weakPtr();
  const std::int64_t answerEpoch = receipt->epoch;
  environment_.setShellInert(false, [weak, closeTicket, weakHost, weakChat, identity, ticket,
                                     answerEpoch, expected,
                                     completion = std::move(completion)](bool confirmed) {
    RecipeResultPane* self = weak.get();
    if (!self || !self->sameClose(closeTicket, weakHost, weakChat, identity, ticket))
      return completion(false);
    const json after = self->chat_->snapshot();
    if (!confirmed || counter(after, "epoch") != answerEpoch ||
        counter(after, "draftRevision") != expected || !self->chat_->canCloseRecipePresentation()) {
      self->closeTicket_.reset();
      self->closing_ = false;
      self->releasing_ = false;
      self->environment_.synchronizeDocumentModality();
      return completion(false);
    }
    std::shared_ptr<ChatHost> host = self->host_;
    self->forget();
    host->close();
    self->environment_.publishShell();
    if (self->environment_.shellPresent()) self->environment_.focusRecipeResult();
    completion(true);
  });
}

void RecipeResultPane::dismiss() {
  opening_.reset();
  if (!host_) {
    closing_ = false;
    releasing_ = false;
    return;
  }
  std::shared_ptr<ChatHost> host = host_;
  forget();
  host->close();
}

}  // namespace norvale
