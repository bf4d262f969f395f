/*
 * Declares the one object through which the chat owner sees and acts on the rest of the app, so
 * that the chat code depends on an interface and not on the owners behind it. The const methods
 * are questions, and their answers hold only for the moment they are given: after waiting for a
 * task or a completion the caller has to ask again. The serials, generations and epochs among them
 * are plain values that can be kept and compared across such a wait. The remaining methods pass a
 * request on or hand out something to work with.
 */
#pragma once

#include <set>

#include "features/account/flows/AccountSession.h"
#include "features/chat/glue/ChatOwnerEnvironment.h"

namespace norvale {

// Declarations are enough because the class holds these types by reference at most; AccountSession
// is held by value and needs its full header.
class DelegateOperations;
class SelectedNoteSelection;
struct AppOwners;
struct AppServices;
struct FolderState;
struct LaunchState;
struct WindowState;

// The chat owner's environment over the state parts, services, owners and
// delegate operations it forwards to: the session, screen, panels, home
// cache, shell page and service client, and the home list's note selection
// it is given. Main thread only; made for the chat owner, it lives no
// longer than the delegate whose parts it holds.
class AppChatEnvironment final : public ChatOwnerEnvironment {
 public:
  // Copying this copies references, not the state behind them, so what they refer to must outlive
  // the environment.
  struct Parts {
    AppServices& services;
    AccountSession account;
    // The launch and window states are const: they can be read but not replaced from here. What
    // the window state points to, such as the shell host, can still be told to act.
    const LaunchState& launch;
    const WindowState& windows;
    // Read at each call: the owners are made one after another.
    AppOwners& owners;
    DelegateOperations& delegate;
  };
  AppChatEnvironment(Parts parts, SelectedNoteSelection& selection);

  Executor& executor() override;

  std::optional<std::uint64_t> client() const override;
  std::optional<std::string> sessionLifetime() const override;
  std::string userID() const override;
  std::string workspace() const override;
  std::int64_t requestGeneration() const override;
  std::int64_t shellContextEpoch() const override;
  bool sessionUsable() const override;
  bool sessionActive() const override;
  bool terminating() const override;
  ShellScreen shellScreen() const override;
  HomeListView listView() const override;
  bool shellOperational() const override;
  // The note's id comes first, then its workspace; both are strings, so the compiler does not
  // catch a swap.
  std::optional<std::pair<std::string, std::string>> loadedMeeting() const override;
  bool settingsOpen() const override;
  bool recordingBlocksChat() const override;
  void showAudioCloseNotice() override;
  bool surfaceUp() const override;
  bool hasMainWindow() const override;
  bool mainWindowVisible() const override;
  bool launchCoverWaiting() const override;
  bool notePanelOpen() const override;
  bool notePanelOpening() const override;
  bool recipeEntryPending() const override;
  bool folderEntryPending() const override;
  bool foldersCannotLeave() const override;
  std::optional<FolderChatContext> folderChatContext() const override;
  // There are three possible answers. In a condition the optional itself is true even when it
  // holds false, so test for a value first and then read it.
  std::optional<bool> folderSourcesAvailable() const override;
  std::vector<std::string> folderDocumentSelection(const std::string& folder) const override;
  bool openCitedFolderDocument(const std::string& folder, const std::string& document) override;
  bool folderChatIsObscured() const override;
  std::optional<nlohmann::json> foldersSnapshot() const override;
  bool noteDisengagementAllowed() const override;
  const HomeCacheLifetime& homeLifetime() const override;
  void synchronizeHomeOwner() override;
  std::optional<HomeCacheOwner> currentHomeOwner() const override;
  bool homeNoteSelectionToolbarVisible() const override;
  void clearMeetingList(bool homeDenied) override;
  SelectedNoteSelection& noteSelection() override;
  std::optional<double> homeComposerClearance() const override;
  void applyHomeComposerClearance(double points) override;
  void setNoteChatCover(double points) override;
  void setStatus(const std::string& text) override;
  void setListStatus(const std::string& text) override;
  void publishShell() override;
  void raiseLaunchCover() override {}
  void synchronizeNoteControlCursors() override;
  void synchronizeDocumentModality() override {}
  void bindNoteRewrite() override;
  void closeNoteRewriteReview() override;
  bool hasShellHost() const override;
  std::optional<std::uint64_t> shellHostSerial() const override;
  std::optional<std::uint64_t> mainWindowSerial() const override;
  std::optional<double> shellViewHeight() const override;
  // The completion receives none when there is no shell host.
  void requestFolderChatAnchor(const nlohmann::json& identity,
                               std::function<void(std::optional<UIRect>)> completion) override;
  void requestNoteChatOpener(std::function<void(std::optional<UIRect>)> completion) override;
  // Await the result before relying on the page's state; calling this only makes the request.
  Task<bool> setShellInert(bool inert) override;
  bool shellInertAcknowledged() const override;
  void focusHome() override;
  void performHomeShortcut(const std::string& kind) override;
  void restoreNoteSelectionOpener(std::int64_t epoch, std::int64_t revision,
                                  std::function<void(bool)> completion) override;
  // Returns the user's answer directly, so the caller does not go on until the alert is closed.
  bool confirmDeleteThread() override;
  void openRecipes() override;
  bool canGenerateRecordingNotes() const override;
  void generateNoteFromCurrentInput() override;
  void offerRecordingNotes(const std::optional<nlohmann::json>& notes) override;
  void chatPaneUnavailable(ChatScope::Kind kind) override;
  // Throws SessionFailure of kind ended when the account has no client.
  Task<nlohmann::json> call(std::string path, std::string method,
                            std::optional<nlohmann::json> body, std::optional<std::string> key,
                            ChatCoordinatorClosures::QueryItems query,
                            std::function<void()> beforeDispatch) override;
  Task<nlohmann::json> uploadAttachment(std::string id, std::string bytes, std::string key,
                                        std::function<void()> beforeDispatch) override;
  std::shared_ptr<FileChooser> attachmentChooser() const override;

 private:
  Parts parts_;
  // Borrowed and shared with the home list: noteSelection() hands out this same object, so changes
  // made through it are seen there.
  SelectedNoteSelection& selection_;
  // Grows by at most one entry for each kind of pane and is never emptied.
  std::set<ChatScope::Kind> logged_;
  // Stays false until offerRecordingNotes() brings notes that allow generating; each later offer
  // overwrites it.
  bool recordingNotesGeneratable_ = false;
};

}  // namespace norvale
