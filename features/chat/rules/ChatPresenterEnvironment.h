#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "base/bridge/HomeListView.h"
#include "base/bridge/ShellScreen.h"
#include "features/chat/rules/ChatCoordinatorClosures.h"
#include "features/chat/rules/ChatScope.h"
#include "features/folders/rules/FolderChatContext.h"
#include "features/home/rules/HomeCacheLifetime.h"
#include "features/home/rules/SelectedNoteSelection.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

class FileChooser;

// What the chat presenter reads and asks of the application around it: the
// session, the screen, the panels over the window, the home cache, the note
// selection, the shell page and the service. The application delegate
// implements it; tests use a plain fake.
//
// Main thread only. Questions never throw; `call` throws as the session
// client does.
class ChatPresenterEnvironment {
 public:
  virtual ~ChatPresenterEnvironment() = default;

  // --- the session ---
  // The signed-in client's serial; none when nobody is signed in.
  virtual std::optional<std::uint64_t> client() const = 0;
  // The client's session lifetime as comparable text; none without a client.
  virtual std::optional<std::string> sessionLifetime() const = 0;
  virtual std::string userID() const = 0;
  virtual std::string workspace() const = 0;
  virtual std::int64_t requestGeneration() const = 0;
  virtual std::int64_t shellContextEpoch() const = 0;
  // The session state is active or refreshing.
  virtual bool sessionUsable() const = 0;
  // The session state is active (not refreshing).
  virtual bool sessionActive() const = 0;
  virtual bool terminating() const = 0;

  // --- the screen ---
  virtual ShellScreen shellScreen() const = 0;
  virtual HomeListView listView() const = 0;
  virtual bool shellOperational() const = 0;
  // The loaded meeting's "id" and "workspace_id", when both are strings.
  virtual std::optional<std::pair<std::string, std::string>> loadedMeeting() const = 0;

  // --- what covers the window ---
  virtual bool settingsOpen() const = 0;
  // The recording panel is open or a capture must be ended first.
  virtual bool recordingBlocksChat() const = 0;
  virtual void showAudioCloseNotice() = 0;
  // A metadata sheet, an auxiliary panel, an application-modal window or a
  // sheet on the main window is up.
  virtual bool surfaceUp() const = 0;
  virtual bool hasMainWindow() const = 0;
  virtual bool mainWindowVisible() const = 0;
  // The launch cover is up and still waiting.
  virtual bool launchCoverWaiting() const = 0;
  // The note folder or note trash panel is open.
  virtual bool notePanelOpen() const = 0;
  // A note folder or trash panel is being opened: the shown chat was asked
  // for its draft and must stay until the panel is open.
  virtual bool notePanelOpening() const = 0;
  virtual bool recipeEntryPending() const = 0;
  // A folder entry is being settled.
  virtual bool folderEntryPending() const = 0;
  // A folders screen exists and may not be left now.
  virtual bool foldersCannotLeave() const = 0;
  // The folders coordinator's chat context of the open folder; none without.
  virtual std::optional<FolderChatContext> folderChatContext() const = 0;
  // Whether the folder documents hold ready sources; none without a folder
  // documents coordinator.
  virtual std::optional<bool> folderSourcesAvailable() const = 0;
  // The documents chosen with 「AIで参照」 in the documents tab while it
  // shows `folder`; empty otherwise.
  virtual std::vector<std::string> folderDocumentSelection(const std::string& folder) const = 0;
  // A folder document cited in an answer of `folder`'s chat: the folders
  // screen opens it in that folder's 資料 tab. False when it cannot now.
  virtual bool openCitedFolderDocument(const std::string& folder, const std::string& document) = 0;
  // Something on the folders screen covers its inline folder chat (true
  // without a folders screen).
  virtual bool folderChatIsObscured() const = 0;
  // The folders coordinator's snapshot; none without one.
  virtual std::optional<nlohmann::json> foldersSnapshot() const = 0;
  // No template or recipe editor is opening or must exit first.
  virtual bool noteDisengagementAllowed() const = 0;

  // --- the home list ---
  virtual const HomeCacheLifetime& homeLifetime() const = 0;
  virtual void synchronizeHomeOwner() = 0;
  virtual std::optional<HomeCacheOwner> currentHomeOwner() const = 0;
  virtual bool homeNoteSelectionToolbarVisible() const = 0;
  virtual void clearMeetingList(bool homeDenied) = 0;
  virtual SelectedNoteSelection& noteSelection() = 0;

  // --- the shell page and the rest of the window ---
  // The shell's home composer clearance; none without a live shell host.
  virtual std::optional<double> homeComposerClearance() const = 0;
  virtual void applyHomeComposerClearance(double points) = 0;
  // The chat covers the lowest `points` of the note's view (0: none).
  virtual void setNoteChatCover(double points) = 0;
  virtual void setStatus(const std::string& text) = 0;
  virtual void setListStatus(const std::string& text) = 0;
  virtual void publishShell() = 0;
  virtual void raiseLaunchCover() = 0;
  virtual void synchronizeNoteControlCursors() = 0;
  virtual void synchronizeDocumentModality() = 0;
  virtual void bindNoteRewrite() = 0;
  virtual void closeNoteRewriteReview() = 0;
  virtual bool hasShellHost() const = 0;
  // Serials of the shell host and the main window shown now; none without.
  virtual std::optional<std::uint64_t> shellHostSerial() const = 0;
  virtual std::optional<std::uint64_t> mainWindowSerial() const = 0;
  // The height of the shell web view in points; none without a shell host.
  virtual std::optional<double> shellViewHeight() const = 0;
  // Asks the shell page where the inline chat slot of `identity` is, in the
  // window's content coordinates; the completion runs later, exactly once,
  // with none when the page does not show that slot.
  virtual void requestFolderChatAnchor(const nlohmann::json& identity,
                                       std::function<void(std::optional<UIRect>)> completion) = 0;
  // Asks the shell page where the open note's chat pill is, in the window's
  // content coordinates; the completion runs later, exactly once, with none
  // when the page shows no usable pill or does not answer in time.
  virtual void requestNoteChatOpener(std::function<void(std::optional<UIRect>)> completion) = 0;
  // Makes the shell page inert (or lifts it); true once the page confirmed.
  virtual Task<bool> setShellInert(bool inert) = 0;
  virtual bool shellInertAcknowledged() const = 0;
  virtual void focusHome() = 0;
  virtual void performHomeShortcut(const std::string& kind) = 0;
  virtual void restoreNoteSelectionOpener(std::int64_t epoch, std::int64_t revision,
                                          std::function<void(bool)> completion) = 0;
  // The confirmation before a thread is deleted; true for "削除".
  virtual bool confirmDeleteThread() = 0;
  virtual void openRecipes() = 0;
  // The note's recording notes may be generated from the chat now.
  virtual bool canGenerateRecordingNotes() const = 0;
  virtual void generateNoteFromCurrentInput() = 0;
  // The user asked for a chat of `kind` in a build without a chat pane: the
  // one log line of the run for that kind.
  virtual void chatPaneUnavailable(ChatScope::Kind kind) = 0;

  // --- the service ---
  // The session client's call; `beforeDispatch` runs right before the
  // request leaves and may throw to stop it.
  virtual Task<nlohmann::json> call(std::string path, std::string method,
                                    std::optional<nlohmann::json> body,
                                    std::optional<std::string> key,
                                    ChatCoordinatorClosures::QueryItems query,
                                    std::function<void()> beforeDispatch) = 0;
  // The session client's upload of an attachment's content, with the same
  // last check as `call`.
  virtual Task<nlohmann::json> uploadAttachment(std::string id, std::string bytes, std::string key,
                                                std::function<void()> beforeDispatch) = 0;
  // The open dialog attachments are chosen in; none: chats cannot attach.
  virtual std::shared_ptr<FileChooser> attachmentChooser() const = 0;
};

}  // namespace norvale
