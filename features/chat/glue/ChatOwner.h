#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/check/WeakPtr.h"
#include "features/chat/flows/ChatFlows.h"
#include "features/chat/glue/ChatOwnerEnvironment.h"
#include "features/chat/rules/ChatPaneFactory.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/NoteRewriteBinding.h"
#include "features/chat/rules/NoteRewriteEnvironment.h"

namespace norvale {

class SelectedNoteSelection;

// The chat owner of the application: the chat presenter that decides which
// chat pane is shown, the panes it makes (when the application was given
// the chat's platform side, a window to show them in), the binding of the
// open note's rewrites to its chat and editor (no rewrite is ever bound),
// and the lifecycle's questions about the chat: whether a chat is open,
// whether its question's outcome is still unconfirmed, whether a
// selected-notes chat may close, the settings cover and the kept
// conversations. The presenter's chat slice is mirrored into the owner's
// chat state, which the lifecycle reads, on every change.
//
// The home list's note selection is shared with the home owner, which
// hands the selected notes to the chat and closes it when they go.
//
// Main thread only. Made once by the composition and lives no longer than
// the application its environments reach; everything it starts belongs to
// its parts' scopes.
class ChatOwner final : public ChatFlows {
 public:
  // `environment` answers about `selection`, which it is given too; `panes`
  // makes the chat panes (one that is not available makes none).
  ChatOwner(std::shared_ptr<SelectedNoteSelection> selection,
            std::unique_ptr<ChatOwnerEnvironment> environment,
            std::unique_ptr<ChatPaneFactory> panes,
            std::unique_ptr<NoteRewriteEnvironment> rewriteEnvironment);
  ~ChatOwner() override;
  ChatOwner(const ChatOwner&) = delete;
  ChatOwner& operator=(const ChatOwner&) = delete;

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
  void forgetResumes() override { presenter_.forgetResumes(); }
  bool pageHasKeyboardFocus() override;
  bool restoreKeyboardFocus() override;

  // Gives the chat over the open note the recording notes `notes` of the
  // note `noteID`, shown only while that note's chat is the one shown; true
  // when its pane presents them.
  bool showRecordingNotes(const std::optional<nlohmann::json>& notes,
                          const std::optional<std::string>& noteID);

  const ChatState& chatState() const override { return state_; }

  ChatPresenter& presenter() { return presenter_; }
  NoteRewriteBinding& rewrite() { return rewrite_; }

 protected:
  ChatState& ownChatState() override { return state_; }

 private:
  // Copies the presenter's chat slice into the chat state.
  void mirror();

  ChatState state_;
  std::shared_ptr<SelectedNoteSelection> selection_;
  std::unique_ptr<ChatOwnerEnvironment> environment_;
  std::unique_ptr<ChatPaneFactory> panes_;
  ChatPresenter presenter_;
  std::unique_ptr<NoteRewriteEnvironment> rewriteEnvironment_;
  NoteRewriteBinding rewrite_;
  // Turns null with the owner, for the pane's answers it waits for.
  WeakPtrFactory<ChatOwner> weak_{this};
};

}  // namespace norvale
