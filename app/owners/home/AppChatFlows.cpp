#include "app/owners/home/AppChatFlows.h"

#include "app/AppDelegate.h"
#include "app/owners/home/HomeOwner.h"
#include "features/chat/rules/ChatPresenter.h"

namespace norvale {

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
