#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "features/notes/editor/rules/CursorMirrorPlan.h"

namespace norvale {

// What the application lifecycle asks of the chat pane and its coordinator.
// Main thread only; nothing is thrown.
class ChatFlows {
 public:
  virtual ~ChatFlows() = default;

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
};

}  // namespace norvale
