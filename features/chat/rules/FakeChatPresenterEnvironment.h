/*
 * Answers the chat presenter's questions from public fields that tests set directly, and logs its
 * requests in vectors and counters. Values tied to the client, the shell host or the main window
 * come back empty once clientSerial, shellHost or window says there is none, though their own
 * fields keep their contents. Requests for frames and focus are parked as completions, so a test
 * decides when and with what they are answered. Server calls and uploads are coroutines that run
 * beforeDispatch, log the path and return a fixed answer.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bridge/ShellScreen.h"
#include "features/chat/rules/ChatPresenterEnvironment.h"

namespace norvale {

// The application around the chat presenter as plain fields, for tests:
// signed in as kUser in kWorkspace with the note kNote loaded; what the
// presenter asks it to do is recorded in `events`, `statuses` and `paths`.
// Main thread only.
class FakeChatPresenterEnvironment final : public ChatPresenterEnvironment {
 public:
  static constexpr char kWorkspace[] = "c0ffee00-1234-4abc-9def-0123456789ab";
  static constexpr char kNote[] = "00000000-0000-4000-8000-00000000000a";
  static constexpr char kUser[] = "00000000-0000-4000-8000-0000000000ff";

  // Resetting this acts as signing out: client(), sessionLifetime() and currentHomeOwner() all
  // turn empty, while userID() and workspace() go on returning their fields.
  std::optional<std::uint64_t> clientSerial = 7;
  std::string lifetime = "owner-1/1";
  std::string user = kUser;
  std::string workspaceID = kWorkspace;
  std::int64_t generation = 1;
  std::int64_t contextEpoch = 1;
  bool usable = true;
  ShellScreen screen = ShellScreen::note;
  HomeListView view = HomeListView::all;
  bool operational = true;
  // The note's id comes first and its workspace second.
  std::optional<std::pair<std::string, std::string>> meeting{{kNote, kWorkspace}};
  bool settings = false;
  bool recording = false;
  bool surface = false;
  bool window = true;
  bool windowVisible = true;
  bool coverWaiting = false;
  bool notePanel = false;
  bool notePanelStarting = false;
  bool recipeEntry = false;
  bool folderEntry = false;
  bool obscured = false;
  std::optional<FolderChatContext> folder;
  std::optional<bool> sources;
  std::optional<nlohmann::json> folders;
  std::uint64_t shellSerial = 1;
  std::uint64_t windowSerial = 1;
  double viewHeight = 700;
  // Anchor requests the shell page has not answered yet.
  struct AnchorRequest {
    nlohmann::json identity;
    std::function<void(std::optional<UIRect>)> completion;
  };
  // Answered by hand: a test calls completion on an entry with a frame, or with none. Entries stay
  // in the vector after being answered, so its size counts the requests made so far.
  std::vector<AnchorRequest> anchorRequests;
  // The note chat pill's frame asked for and not yet answered.
  std::vector<std::function<void(std::optional<UIRect>)>> openerRequests;
  // Makes sessionActive() false while sessionUsable() stays true, which is how a test tells a
  // session being refreshed from one that is gone.
  bool refreshing = false;
  bool foldersLocked = false;
  HomeCacheLifetime home;
  bool toolbar = false;
  SelectedNoteSelection selection;
  // Both an input and a result: applyHomeComposerClearance() overwrites it, so a later read
  // returns the applied value.
  std::optional<double> clearance = 32;
  bool shellHost = true;
  // What setShellInert() returns, and also a condition for inertAcknowledged to become true.
  bool inertAnswer = true;
  bool inertAcknowledged = false;
  bool deleteConfirmed = true;
  bool generateAllowed = false;

  std::vector<std::string> events;
  std::vector<std::string> statuses;
  std::vector<std::string> listStatuses;
  std::vector<double> clearances;
  std::vector<double> noteCovers;
  std::vector<std::string> paths;
  int published = 0;
  int unavailable = 0;
  // Holds one completion; a second restoreNoteSelectionOpener() replaces the first, which then
  // goes unanswered.
  std::function<void(bool)> focusCompletion;

  // The owner matches the defaults of clientSerial, user and workspaceID. Changing those fields
  // later does not rebind home, because synchronizeHomeOwner() does nothing here; a test that
  // needs them to agree must bind home itself.
  FakeChatPresenterEnvironment() { home.bind(HomeCacheOwner{7, kUser, kWorkspace}); }

  std::optional<std::uint64_t> client() const override { return clientSerial; }
  std::optional<std::string> sessionLifetime() const override {
    if (!clientSerial) return std::nullopt;
    return lifetime;
  }
  std::string userID() const override { return user; }
  std::string workspace() const override { return workspaceID; }
  std::int64_t requestGeneration() const override { return generation; }
  std::int64_t shellContextEpoch() const override { return contextEpoch; }
  bool sessionUsable() const override { return usable; }
  // With usable true and refreshing true this is false; with both false it is false as well.
  bool sessionActive() const override { return usable && !refreshing; }
  bool terminating() const override { return false; }
  ShellScreen shellScreen() const override { return screen; }
  HomeListView listView() const override { return view; }
  bool shellOperational() const override { return operational; }
  std::optional<std::pair<std::string, std::string>> loadedMeeting() const override {
    return meeting;
  }
  bool settingsOpen() const override { return settings; }
  bool recordingBlocksChat() const override { return recording; }
  void showAudioCloseNotice() override { events.push_back("audioCloseNotice"); }
  bool surfaceUp() const override { return surface; }
  bool hasMainWindow() const override { return window; }
  bool mainWindowVisible() const override { return windowVisible; }
  bool launchCoverWaiting() const override { return coverWaiting; }
  bool notePanelOpen() const override { return notePanel; }
  bool notePanelOpening() const override { return notePanelStarting; }
  bool recipeEntryPending() const override { return recipeEntry; }
  bool folderEntryPending() const override { return folderEntry; }
  bool foldersCannotLeave() const override { return foldersLocked; }
  std::optional<FolderChatContext> folderChatContext() const override { return folder; }
  std::optional<bool> folderSourcesAvailable() const override { return sources; }
  // The documents tab's selection, by the folder it shows.
  std::map<std::string, std::vector<std::string>> documentSelections;
  // A folder without an entry yields an empty selection and is not added to the map, which find()
  // leaves untouched.
  std::vector<std::string> folderDocumentSelection(const std::string& id) const override {
    const auto found = documentSelections.find(id);
    return found == documentSelections.end() ? std::vector<std::string>{} : found->second;
  }
  // Reports success whatever the document, so a test checks the event text for the folder id
  // followed by the document id.
  bool openCitedFolderDocument(const std::string& id, const std::string& document) override {
    events.push_back("openCitedFolderDocument " + id + " " + document);
    return true;
  }
  bool folderChatIsObscured() const override { return obscured; }
  std::optional<nlohmann::json> foldersSnapshot() const override { return folders; }
  bool noteDisengagementAllowed() const override { return true; }
  const HomeCacheLifetime& homeLifetime() const override { return home; }
  void synchronizeHomeOwner() override {}
  // Built from the current fields on each call, so it follows a changed user or workspace at once,
  // unlike the lifetime bound in the constructor.
  std::optional<HomeCacheOwner> currentHomeOwner() const override {
    if (!clientSerial) return std::nullopt;
    return HomeCacheOwner{*clientSerial, user, workspaceID};
  }
  bool homeNoteSelectionToolbarVisible() const override { return toolbar; }
  void clearMeetingList(bool homeDenied) override {
    events.push_back(homeDenied ? "clearMeetingList denied" : "clearMeetingList");
  }
  SelectedNoteSelection& noteSelection() override { return selection; }
  std::optional<double> homeComposerClearance() const override {
    // Without a shell host the clearance is hidden, not lost: setting shellHost back to true
    // returns the stored number again.
    return shellHost ? clearance : std::nullopt;
  }
  void applyHomeComposerClearance(double points) override {
    // The field feeds the next read and the vector keeps the history, so repeated applications of
    // the same value can be counted.
    clearance = points;
    clearances.push_back(points);
  }
  void setNoteChatCover(double points) override { noteCovers.push_back(points); }
  void setStatus(const std::string& text) override { statuses.push_back(text); }
  void setListStatus(const std::string& text) override { listStatuses.push_back(text); }
  void publishShell() override { ++published; }
  void raiseLaunchCover() override {}
  void synchronizeNoteControlCursors() override {}
  void synchronizeDocumentModality() override { events.push_back("synchronizeDocumentModality"); }
  void bindNoteRewrite() override { events.push_back("bindNoteRewrite"); }
  void closeNoteRewriteReview() override {}
  bool hasShellHost() const override { return shellHost; }
  std::optional<std::uint64_t> shellHostSerial() const override {
    if (!shellHost) return std::nullopt;
    return shellSerial;
  }
  std::optional<std::uint64_t> mainWindowSerial() const override {
    if (!window) return std::nullopt;
    return windowSerial;
  }
  std::optional<double> shellViewHeight() const override {
    if (!shellHost) return std::nullopt;
    return viewHeight;
  }
  void requestFolderChatAnchor(const nlohmann::json& identity,
                               std::function<void(std::optional<UIRect>)> completion) override {
    // The completion is not called here, so a test can change the environment between the request
    // and its answer.
    anchorRequests.push_back({identity, std::move(completion)});
  }
  void requestNoteChatOpener(std::function<void(std::optional<UIRect>)> completion) override {
    openerRequests.push_back(std::move(completion));
  }
  Task<bool> setShellInert(bool inert) override {
    events.push_back(inert ? "shellInert" : "shellLive");
    // Acknowledged needs both a request to go inert and a positive answer. With inertAnswer true,
    // setShellInert(true) sets it and setShellInert(false) clears it; with inertAnswer false it
    // ends up false either way.
    inertAcknowledged = inert && inertAnswer;
    co_return inertAnswer;
  }
  bool shellInertAcknowledged() const override { return inertAcknowledged; }
  void focusHome() override { events.push_back("focusHome"); }
  void performHomeShortcut(const std::string& kind) override {
    events.push_back("homeShortcut " + kind);
  }
  // Both numbers are ignored; the event carries just the name, so this fake cannot tell which
  // opener was asked for.
  void restoreNoteSelectionOpener(std::int64_t, std::int64_t,
                                  std::function<void(bool)> completion) override {
    events.push_back("restoreNoteSelectionOpener");
    focusCompletion = std::move(completion);
  }
  bool confirmDeleteThread() override {
    events.push_back("confirmDeleteThread");
    // The question is logged before the scripted reply, so a refused deletion still leaves its
    // event.
    return deleteConfirmed;
  }
  void openRecipes() override { events.push_back("openRecipes"); }
  bool canGenerateRecordingNotes() const override { return generateAllowed; }
  void generateNoteFromCurrentInput() override { events.push_back("generate"); }
  void chatPaneUnavailable(ChatScope::Kind) override { ++unavailable; }
  // The path and method are taken by value, so the coroutine frame holds its own copies for as
  // long as it lives.
  Task<nlohmann::json> call(std::string path, std::string method, std::optional<nlohmann::json>,
                            std::optional<std::string>, ChatCoordinatorClosures::QueryItems,
                            std::function<void()> beforeDispatch) override {
    // Runs before anything is logged: if it throws, paths stays unchanged and the request counts
    // as not sent. It must be set, since calling an empty std::function throws.
    beforeDispatch();
    paths.push_back(method + " " + path);
    co_return nlohmann::json{{"ok", true}};
  }
  Task<nlohmann::json> uploadAttachment(std::string id, std::string bytes, std::string,
                                        std::function<void()> beforeDispatch) override {
    // As in call(), a throw here leaves neither a path nor the bytes behind.
    beforeDispatch();
    // For the id "a1" this logs "PUT /v1/attachments/a1/content", the same method-then-path form
    // that call() uses.
    paths.push_back("PUT /v1/attachments/" + id + "/content");
    uploads.push_back(std::move(bytes));
    // The upload is reported as still being scanned, so a caller that wants a finished attachment
    // has to ask again.
    co_return nlohmann::json{{"id", id}, {"state", "SCANNING"}, {"version", 2}};
  }
  std::shared_ptr<FileChooser> attachmentChooser() const override { return chooser; }

  std::vector<std::string> uploads;
  // Null until a test sets one, and attachmentChooser() then returns null too.
  std::shared_ptr<FileChooser> chooser;
};

}  // namespace norvale
