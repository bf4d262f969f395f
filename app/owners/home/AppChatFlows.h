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
  // The chat pane takes no part in the note controls' cursor mirroring: a
  // mirror of its controls over the panes below kept its own buttons from
  // taking some clicks.
  std::optional<MirrorSource> cursorSource() override { return std::nullopt; }
  void forgetResumes() override;
  bool pageHasKeyboardFocus() override;
  bool restoreKeyboardFocus() override;

 private:
  ChatPresenter* presenter() const;

  AppDelegate& delegate_;
};

}  // namespace norvale
