#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"

namespace norvale {

class ChatCoordinator;
class ChatHost;
class SelectedNoteSelection;
struct EpochRevisionPayload;
struct FolderChatLayoutPayload;

// What the home owner and its panels ask of the chat: the home list's
// chats ("ALL" and "MINE"), the folder chat, the chat over selected notes,
// the note rewrite bound to the chat shown and the chat pane's hand-over
// before a panel over selected notes appears. Bound by the composition to
// the chat owner, which the binding keeps for as long as the home owner
// lives. Main thread only; every member may re-enter the home owner.
class HomeChat {
 public:
  virtual ~HomeChat() = default;

  // The chat pane and its coordinator shown now, each none while none is.
  virtual std::shared_ptr<ChatHost> chatPanel() const = 0;
  virtual std::shared_ptr<ChatCoordinator> chatCoordinator() const = 0;
  // The pane shown when a panel's opening began hands over its draft under
  // `token`: `done(true)` once it has, while `isCurrent` holds and the pane
  // and its coordinator kept the draft they had; `done(false)` otherwise.
  virtual void handOverDraft(std::shared_ptr<ChatHost> pane, std::shared_ptr<ChatCoordinator> flow,
                             std::string token, std::function<bool()> isCurrent,
                             std::function<void(bool)> done) = 0;
  // The pane gives back the navigation it prepared under `token`.
  virtual void releaseNavigation(const std::shared_ptr<ChatHost>& pane,
                                 const std::string& token) = 0;

  virtual void updateHomeChat() = 0;
  virtual void closeChat(bool forget) = 0;
  // The open note's chat, and the workspace chat of the "ALL" view brought
  // forward.
  virtual void showNoteChat() = 0;
  virtual void showWorkspaceChat(const std::string& workspace) = 0;
  virtual void homeChatLayout(bool sidebar, bool obscured) = 0;
  virtual void discardRetainedHomeChat() = 0;
  // The home list belongs to another client, user, workspace or view.
  virtual void homeOwnerChanged() = 0;
  virtual void clearFailedBindings() = 0;
  virtual void forgetResumes() = 0;

  // The "MINE" view's chat: its slot, whether its last binding failed for
  // the binding it has now, and its departure.
  virtual std::optional<nlohmann::json> mineChatSlot() const = 0;
  virtual bool mineChatFailureCurrent() const = 0;
  virtual bool deferMineChatDeparture(std::function<void()> resume) = 0;

  // The folder chat, bound to the folder shown (none outside a folder).
  virtual void bindFolderChat() = 0;
  virtual void refreshFolderChatAnchor() = 0;
  virtual std::optional<nlohmann::json> folderChatSlot() const = 0;
  virtual void folderChatLayout(const FolderChatLayoutPayload& layout) = 0;
  virtual bool deferFolderChatDeparture(std::function<void()> resume) = 0;
  virtual Task<bool> settleFolderChatReturn(std::function<bool()> isCurrent,
                                            std::function<bool()> commit) = 0;

  // The chat over the notes selected in the home list.
  virtual void openSelectedChat(const EpochRevisionPayload& selection) = 0;
  virtual bool selectedChatShown() const = 0;
  // A chat over selected notes is shown for notes `selection` no longer
  // holds.
  virtual bool selectedChatOutlived(const SelectedNoteSelection& selection) const = 0;
  virtual void closeSelectedChat(std::function<void()> after,
                                 std::function<void(bool)> completion) = 0;
  virtual bool deferSelectedChatNavigation(std::function<void()> navigation) = 0;
  virtual bool selectedChatNavigationOwned() const = 0;

  // The note rewrite follows the chat shown; the recording notes of the
  // open note are shown in the chat pane (false when there is no pane).
  virtual void bindNoteRewriteToCurrentChat() = 0;
  virtual void closeNoteRewriteReview() = 0;
  virtual bool showRecordingNotes(const std::optional<nlohmann::json>& notes,
                                  const std::optional<std::string>& noteID) = 0;
};

}  // namespace norvale
