/*
 * Answers questions about the chat through the home owner's presenter, looked up when needed
 * rather than kept, so an answer follows the chat open at that moment. Without a chat the queries
 * answer false, except canLeave, which answers true because nothing holds the person back.
 * closeKeepingDraft is the one path that finishes later, through a callback.
 */
#include "app/owners/home/AppChatFlows.h"

#include <nlohmann/json.hpp>

#include "app/AppDelegate.h"
#include "app/owners/home/HomeOwner.h"
#include "base/json/BridgeValues.h"
#include "features/chat/rules/ChatHost.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/ChatScope.h"
#include "features/chat/rules/ClosingDraft.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

// Null when there is no home owner or it is of another type, so callers test the result. The
// pointer is borrowed from that owner.
ChatPresenter* AppChatFlows::presenter() const {
  auto* home = dynamic_cast<HomeOwner*>(delegate_.owners().home.get());
  return home ? &home->chatPresenter() : nullptr;
}

bool AppChatFlows::coordinatorPresent() {
  ChatPresenter* chat = presenter();
  return chat && chat->chatCoordinator();
}

bool AppChatFlows::canCloseSelected() {
  ChatPresenter* chat = presenter();
  return chat && chat->chatCoordinator() && chat->chatCoordinator()->canCloseSelected();
}

bool AppChatFlows::sendIntent() {
  ChatPresenter* chat = presenter();
  return chat && chat->chatCoordinator() &&
         chat->chatCoordinator()->resume().sendIntent.has_value();
}

bool AppChatFlows::canLeave() {
  ChatPresenter* chat = presenter();
  return !chat || !chat->chatCoordinator() || chat->chatCoordinator()->canLeaveForRecipe();
}

// False means the close was not started and closed will not be called. True means only that the
// page was asked; the outcome arrives through closed.
bool AppChatFlows::closeKeepingDraft(std::function<bool()> current,
                                     std::function<void(bool closed)> closed) {
  ChatPresenter* chat = presenter();
  if (!chat || !chat->chatPanel() || !chat->chatCoordinator()) return false;
  const std::shared_ptr<ChatHost> pane = chat->chatPanel();
  const std::shared_ptr<ChatCoordinator> flow = chat->chatCoordinator();
  // Taken before the page is asked, so that anything typed while it answers shows up as a
  // difference.
  const ChatDraftMark asked = chatDraftMark(flow->snapshot());
  const WeakPtr<AppDelegate> weak = delegate_.weakPtr();
  const std::weak_ptr<ChatHost> weakPane = pane;
  const std::weak_ptr<ChatCoordinator> weakFlow = flow;
  pane->prepareClose([this, weak, weakPane, weakFlow, asked, current = std::move(current),
                      closed = std::move(closed)](std::optional<ChatNavigationReceipt> receipt) {
    // Tested before presenter() is used, since that reads the delegate; closed is not called in
    // this case.
    if (!weak) return;
    if (!current()) {
      closed(false);
      return;
    }
    // Looked up again because another chat may have opened during the wait; its panel or
    // coordinator would differ from the ones asked.
    ChatPresenter* chat = presenter();
    std::shared_ptr<ChatHost> pane = weakPane.lock();
    std::shared_ptr<ChatCoordinator> flow = weakFlow.lock();
    // The draft is kept only as the page gave it under the chat's epoch,
    // with nothing typed since.
    if (!chat || !pane || !flow || chat->chatPanel() != pane || chat->chatCoordinator() != flow ||
        !receipt) {
      closed(false);
      return;
    }
    const json now = flow->snapshot();
    if (!closingDraftHolds(now, asked, *receipt)) {
      closed(false);
      return;
    }
    // Handed over before the chat closes and success is reported. A mark without a revision is
    // passed as -1.
    flow->retainClosingDraft(receipt->text, receipt->epoch,
                             chatDraftMark(now).revision.value_or(-1));
    chat->closeChat(false);
    closed(true);
  });
  return true;
}

bool AppChatFlows::activeForCurrentScope() {
  ChatPresenter* chat = presenter();
  if (!chat || !chat->chatCoordinator() || !chat->chatScope()) return false;
  // The snapshot is a copy: it is kept while its member is read.
  const json snapshot = chat->chatCoordinator()->snapshot();
  const json* active = member(snapshot, "active");
  // A missing or non-boolean member counts as inactive, and an active chat must also belong to the
  // current workspace's scope.
  return active != nullptr && active->is_boolean() && active->get<bool>() &&
         chat->isChatScopeCurrent(*chat->chatScope(), delegate_.account().workspace);
}

void AppChatFlows::setSettingsObscured(bool obscured) {
  if (ChatPresenter* chat = presenter(); chat && chat->chatPanel())
    chat->chatPanel()->setSettingsObscured(obscured);
}

void AppChatFlows::setRecoveryNotice(double noteCardHeight, double globalCardHeight) {
  if (ChatPresenter* chat = presenter(); chat && chat->chatPanel())
    chat->chatPanel()->setRecoveryNotice(noteCardHeight, globalCardHeight);
}

bool AppChatFlows::pageHasKeyboardFocus() {
  ChatPresenter* chat = presenter();
  return chat && chat->chatPanel() && chat->chatPanel()->pageHasKeyboardFocus();
}

// Returns true only after the page was given focus; a hidden panel, or one that declines, leaves
// the focus to the caller.
bool AppChatFlows::restoreKeyboardFocus() {
  ChatPresenter* chat = presenter();
  if (!chat || !chat->chatPanel() || !chat->chatPanel()->isPresented() ||
      !chat->chatPanel()->shouldRestoreCompactHomeFocus(true))
    return false;
  chat->chatPanel()->focusPage();
  return true;
}

void AppChatFlows::forgetResumes() {
  delegate_.owners().home->forgetChatResumes();
}

}  // namespace norvale
