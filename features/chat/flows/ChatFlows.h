#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "features/chat/flows/ChatState.h"
#include "features/notes/editor/rules/CursorMirrorPlan.h"

namespace norvale {

// What the application lifecycle asks of the chat pane and its coordinator.
// Main thread only; nothing is thrown.
//
// The chat state the lifecycle reads is the implementation's own: others
// read it through chatState() and drop what it holds only by the named
// steps below, which every implementation shares; the chat tells it again
// on its next change.
class ChatFlows {
 public:
  virtual ~ChatFlows() = default;

  // --- the chat state ---
  virtual const ChatState& chatState() const = 0;
  // The home and own-notes chats that failed to open may be tried again.
  void forgetFailedChatBindings() {
    ChatState& chat = ownChatState();
    chat.homeChatFailedBinding.reset();
    chat.mineChatFailedBinding.reset();
  }
  void forgetFailedHomeChatBinding() { ownChatState().homeChatFailedBinding.reset(); }
  // The shell page's layout of the home chat area is forgotten until it
  // reports it again.
  void forgetHomeChatLayout() {
    ChatState& chat = ownChatState();
    chat.homeChatSidebar = false;
    chat.homeChatObscured = false;
    chat.homeChatLayoutEpoch.reset();
  }
  // A new page context: nothing covers the home chat until the page says so.
  void uncoverHomeChat() { ownChatState().homeChatObscured = false; }

  virtual bool coordinatorPresent() = 0;
  virtual bool canCloseSelected() = 0;
  // A sent question's outcome is still unconfirmed.
  virtual bool sendIntent() = 0;
  // The shown chat is not answering, sending or attaching: it can be left.
  virtual bool canLeave() = 0;
  // Closes the shown chat for a pane that opens in its place: its page hands
  // over the draft, the chat keeps it and closes without forgetting its
  // conversation, and `closed(true)` runs. `closed(false)` when the page gave
  // no draft, the chat's epoch or draft moved meanwhile, or `current`
  // answered false when the page answered (the chat stays open). False,
  // with nothing asked, when no chat pane and coordinator are shown.
  virtual bool closeKeepingDraft(std::function<bool()> current,
                                 std::function<void(bool closed)> closed) = 0;
  // A chat is shown whose coordinator is active and whose scope is still
  // the one the shell shows for this workspace: a panel opened over it
  // leaves it open.
  virtual bool activeForCurrentScope() = 0;
  virtual void setSettingsObscured(bool obscured) = 0;
  virtual void setRecoveryNotice(double noteCardHeight, double globalCardHeight) = 0;
  // The chat pane's web view while it counts as a cursor mirror source.
  virtual std::optional<MirrorSource> cursorSource() = 0;
  // Forgets the chats' resume states, the cached folder chats and the failed
  // home chat binding.
  virtual void forgetResumes() = 0;
  // The chat's page holds the keyboard focus.
  virtual bool pageHasKeyboardFocus() = 0;
  // Gives the keyboard back to the chat's page after a cover closed, unless
  // the chat refuses it; whether it took it.
  virtual bool restoreKeyboardFocus() = 0;

 protected:
  // The state the steps above change: the implementation's own.
  virtual ChatState& ownChatState() = 0;

 private:
  // Test support (ChatStateForTesting.h) sets the state up directly.
  friend ChatState& chatStateForTesting(ChatFlows& flows);
};

}  // namespace norvale
