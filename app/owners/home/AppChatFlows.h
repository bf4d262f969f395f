#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "features/chat/flows/ChatFlows.h"

namespace norvale {

class AppDelegate;
class ChatHost;
class ChatPresenter;

// What the lifecycle asks of the chat, answered from the home owner's chat
// presenter: whether a chat is open, whether its question's outcome is
// still unconfirmed, whether a selected-notes chat may close, the settings
// cover and the kept conversations. Main thread only; holds the delegate by
// reference and lives no longer than it.
class AppChatFlows final : public ChatFlows {
 public:
  explicit AppChatFlows(AppDelegate& delegate) : delegate_(delegate) {}

  bool coordinatorPresent() override;
  bool canCloseSelected() override;
  bool sendIntent() override;
  bool canLeave() override;
  bool closeKeepingDraft(std::function<bool()> current,
                         std::function<void(bool closed)> closed) override;
  void setSettingsObscured(bool obscured) override;
  // The chat pane does not move for the recovery notice: it sits beside the
  // note, not under it.
  void setRecoveryNotice(double noteCardHeight, double globalCardHeight) override;
  bool activeForCurrentScope() override;
  // The shown pane while it is presented over the current scope (a folder's
  // or the own notes' chat only inline); its web view is named by an
  // identity of its own, made anew for each pane.
  std::optional<MirrorSource> cursorSource() override;
  // The pane cursorSource() named by `identity`, while it is still the one
  // shown.
  std::shared_ptr<ChatHost> cursorPane(std::uint64_t identity) const;
  void forgetResumes() override;
  bool pageHasKeyboardFocus() override;
  bool restoreKeyboardFocus() override;

 private:
  ChatPresenter* presenter() const;

  AppDelegate& delegate_;
  std::weak_ptr<ChatHost> cursorPane_;
  std::uint64_t cursorIdentity_ = 0;
};

}  // namespace norvale
