/*
 * Answers the chat owner's questions about the rest of the app and passes its requests on. Queries
 * read the account, launch state, windows, owners, delegate or selection at the moment they are
 * asked, except for what two members remember: the last recording notes offer, which must come
 * before canGenerateRecordingNotes() can be true, and the pane kinds already logged. Calls on the
 * shell host test first that there is one, and otherwise answer none or false or do nothing.
 * Service requests take the account's current client and throw SessionFailure without one.
 */
#include "app/composition/AppChatEnvironment.h"

#include <nlohmann/json.hpp>

#include "app/AppObserver.h"
#include "app/AppOwners.h"
#include "app/AppServices.h"
#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "base/async/Completion.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/chat/host/ChatPanePlatform.h"
#include "features/folders/flows/FolderState.h"
#include "features/home/flows/HomeFlows.h"
#include "features/home/rules/SelectedNoteSelection.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"
#include "features/settings/flows/SettingsFlows.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/window/LaunchCover.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/MainWindow.h"
#include "platform/web/WebView.h"

namespace norvale {

namespace {

constexpr log::Domain kChatLogDomain = log::Domain::chat;

// Keeps the client alive until its upload answered.
Task<nlohmann::json> uploadHolding(std::shared_ptr<APIClient> api, std::string id,
                                   std::string bytes, std::string key,
                                   std::function<void()> beforeDispatch) {
  // The api parameter lives in the coroutine's frame, which lasts until the awaited upload ends.
  // uploadAttachment() is no coroutine, so its own shared_ptr is gone once it returns; handing
  // back the native task from there directly would leave nothing here holding the client during
  // the upload.
  co_return co_await api->native().uploadAttachment(std::move(id), std::move(bytes), std::move(key),
                                                    std::move(beforeDispatch));
}

}  // namespace

// The parts are copied, but apart from the account they are references, so the copy still reaches
// the live state.
AppChatEnvironment::AppChatEnvironment(Parts parts, SelectedNoteSelection& selection)
    : parts_(parts), selection_(selection) {}

Executor& AppChatEnvironment::executor() {
  return parts_.services.main;
}

std::optional<std::uint64_t> AppChatEnvironment::client() const {
  // The answer is the client's serial, not the client; call() and uploadAttachment() fetch the
  // client itself from the account.
  return accountClientSerial(parts_.account);
}

std::optional<std::string> AppChatEnvironment::sessionLifetime() const {
  return accountSessionLifetime(parts_.account);
}

std::string AppChatEnvironment::userID() const {
  return parts_.account.userID();
}

std::string AppChatEnvironment::workspace() const {
  return parts_.account.workspace();
}

std::int64_t AppChatEnvironment::requestGeneration() const {
  // The owner is dereferenced without a null test, as the other owners are in this class, so it
  // must have been made before the chat owner asks.
  return parts_.owners.notes->noteRequestGeneration();
}

std::int64_t AppChatEnvironment::shellContextEpoch() const {
  return parts_.launch.shellContext.epoch();
}

bool AppChatEnvironment::sessionUsable() const {
  return parts_.delegate.sessionUsable();
}

bool AppChatEnvironment::sessionActive() const {
  // Without a client the answer is false. This looks at the client's own state, while
  // sessionUsable() asks the delegate, so the two need not agree.
  return parts_.account.client() && parts_.account.client()->state() == SessionState::active;
}

bool AppChatEnvironment::terminating() const {
  return parts_.launch.terminating;
}

ShellScreen AppChatEnvironment::shellScreen() const {
  return parts_.delegate.shellScreen();
}

HomeListView AppChatEnvironment::listView() const {
  return parts_.owners.home->homeState().pages.view;
}

bool AppChatEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

void AppChatEnvironment::offerRecordingNotes(const std::optional<nlohmann::json>& notes) {
  // Notes that are absent or no JSON object leave this null, which withdraws an earlier offer
  // instead of keeping it.
  const nlohmann::json* can = notes && notes->is_object() ? member(*notes, "canGenerate") : nullptr;
  // The comparison is with a JSON Boolean, so only a real true counts: {"canGenerate": true} sets
  // the flag, while {"canGenerate": 1} and {"canGenerate": "true"} clear it.
  recordingNotesGeneratable_ = can != nullptr && *can == true;
}

bool AppChatEnvironment::canGenerateRecordingNotes() const {
  return recordingNotesGeneratable_;
}

// The same way as the shell's footer button: the recording owner reads its
// footer's notes again and generates, or refines the notes, from them.
void AppChatEnvironment::generateNoteFromCurrentInput() {
  parts_.owners.recording->generateNoteFromCurrentInput(std::nullopt);
}

std::optional<std::pair<std::string, std::string>> AppChatEnvironment::loadedMeeting() const {
  const std::optional<OpenNote>& open = parts_.owners.notes->openedNote();
  // A note opened without a workspace counts as not loaded, since callers get both ids or nothing.
  if (!open || !open->workspace()) return std::nullopt;
  return std::make_pair(open->id(), *open->workspace());
}

bool AppChatEnvironment::settingsOpen() const {
  return parts_.owners.settings->settingsOpen();
}

bool AppChatEnvironment::recordingBlocksChat() const {
  // Either condition is enough: with no recording panel up, chat stays blocked as long as the
  // delegate says the audio capture still has to be ended.
  return parts_.owners.recording->panel().has_value() || parts_.delegate.audioCaptureRequiresEnd();
}

void AppChatEnvironment::showAudioCloseNotice() {
  parts_.owners.notes->showAudioCloseNotice();
}

bool AppChatEnvironment::surfaceUp() const {
  // One of three surfaces suffices: the activity owner's metadata sheet, an auxiliary panel, or a
  // modal surface the delegate knows of. folderChatIsObscured() builds on this, so a surface added
  // here also covers the folder chat.
  return parts_.owners.activity->metadataSheet().has_value() ||
         parts_.windows.auxiliaryPanel != nullptr || parts_.delegate.modalSurfaceUp();
}

bool AppChatEnvironment::hasMainWindow() const {
  return parts_.windows.window != nullptr;
}

bool AppChatEnvironment::mainWindowVisible() const {
  const MainWindow* window = parts_.windows.window;
  // No window and a hidden window both answer false; hasMainWindow() tells them apart.
  return window != nullptr && window->presence().visible;
}

bool AppChatEnvironment::launchCoverWaiting() const {
  const auto& cover = parts_.windows.launchCover;
  return cover && cover->isWaiting();
}

bool AppChatEnvironment::notePanelOpen() const {
  // Counts the trash and the folder panel once their snapshots exist. A folder panel still on its
  // way is reported by notePanelOpening() instead, so a caller that must wait for both states has
  // to ask both.
  return parts_.owners.home->noteTrashActionSnapshot().has_value() ||
         parts_.owners.home->noteFolderActionSnapshot().has_value();
}

bool AppChatEnvironment::notePanelOpening() const {
  return parts_.owners.home->homeState().noteFolderOpening.has_value();
}

bool AppChatEnvironment::recipeEntryPending() const {
  return parts_.owners.recipes->recipeEntryPending();
}

bool AppChatEnvironment::folderEntryPending() const {
  return parts_.owners.folders->screenState().folderEntryPending.has_value();
}

bool AppChatEnvironment::foldersCannotLeave() const {
  FolderFlows& folders = *parts_.owners.folders;
  // With no folders present there is nothing to hold the user back, so the answer is false without
  // asking whether they can leave.
  return folders.foldersPresent() && !folders.foldersCanLeave();
}

std::optional<FolderChatContext> AppChatEnvironment::folderChatContext() const {
  return parts_.owners.folders->folderChatContext();
}

std::optional<bool> AppChatEnvironment::folderSourcesAvailable() const {
  return parts_.owners.folders->folderDocumentSources();
}

std::vector<std::string> AppChatEnvironment::folderDocumentSelection(
    const std::string& folder) const {
  return parts_.owners.folders->folderDocumentSelection(folder);
}

bool AppChatEnvironment::openCitedFolderDocument(const std::string& folder,
                                                 const std::string& document) {
  return parts_.owners.folders->openCitedFolderDocument(folder, document);
}

bool AppChatEnvironment::folderChatIsObscured() const {
  AppOwners& owners = parts_.owners;
  // Being on another screen than the folders counts as obscured, as does a note panel that is only
  // opening. The folder owner's own covers come next, then the panels and surfaces that can lie
  // over the folder screen.
  if (notePanelOpen() || notePanelOpening() || parts_.owners.settings->settingsOpen() ||
      parts_.delegate.shellScreen() != ShellScreen::folders)
    return true;
  if (owners.folders->folderChatCovered() || owners.folders->folderDocumentsModal()) return true;
  // Only the recording panel itself counts here, not a capture that still has to be ended: in that
  // case recordingBlocksChat() can be true while the folder chat is not obscured.
  return owners.recording->panel().has_value() || owners.recipes->recipePanelOpen() || surfaceUp();
}

std::optional<nlohmann::json> AppChatEnvironment::foldersSnapshot() const {
  return parts_.owners.folders->folderState();
}

bool AppChatEnvironment::noteDisengagementAllowed() const {
  RecipeFlows& recipes = *parts_.owners.recipes;
  // All four must be false: a recipe template opening or being left, or the recipe editor opening
  // or being left, keeps the note engaged until that step is over.
  return !recipes.templateOpening() && !recipes.templateExitPending() &&
         !recipes.recipeEditorExitPending() && !parts_.owners.recipes->recipeEditorOpening();
}

const HomeCacheLifetime& AppChatEnvironment::homeLifetime() const {
  // This is a reference, not a copy: it must not be kept beyond the home owner, and a caller
  // comparing the lifetime before and after a wait has to copy it first.
  return parts_.owners.home->homeState().homeLifetime;
}

void AppChatEnvironment::synchronizeHomeOwner() {
  parts_.owners.home->synchronizeHomeOwner();
}

std::optional<HomeCacheOwner> AppChatEnvironment::currentHomeOwner() const {
  return parts_.owners.home->currentHomeOwner();
}

bool AppChatEnvironment::homeNoteSelectionToolbarVisible() const {
  // Derived from the selection rather than asked of the page, so it changes at once when the
  // selection is filled or emptied.
  return !selection_.isEmpty();
}

void AppChatEnvironment::clearMeetingList(bool homeDenied) {
  parts_.owners.home->clearMeetingList(std::nullopt, homeDenied);
}

SelectedNoteSelection& AppChatEnvironment::noteSelection() {
  return selection_;
}

std::optional<double> AppChatEnvironment::homeComposerClearance() const {
  const auto& shell = parts_.windows.shell;
  // A closed shell is treated like a missing one, although the pointer is still set.
  if (!shell || shell->closed()) return std::nullopt;
  // An open shell without a clearance of its own answers 32, so none means only that no shell is
  // open. A clearance of 0 is passed on as 0, since value_or() replaces just an absent value.
  return shell->homeComposerClearance().value_or(32);
}

void AppChatEnvironment::applyHomeComposerClearance(double points) {
  // With the shell missing or closed the value is dropped, not kept for the next shell.
  if (const auto& shell = parts_.windows.shell; shell && !shell->closed())
    shell->setHomeComposerClearance(points);
}

void AppChatEnvironment::setNoteChatCover(double points) {
  // Without an editor the cover is dropped; it has to be set again once there is one.
  if (const auto& editor = parts_.windows.editor) editor->setChatCover(points);
}

void AppChatEnvironment::setStatus(const std::string& text) {
  parts_.owners.notes->setNoteStatus(text);
}

void AppChatEnvironment::setListStatus(const std::string& text) {
  parts_.owners.home->setListStatus(text);
}

void AppChatEnvironment::publishShell() {
  parts_.delegate.publishShell(false);
}

void AppChatEnvironment::synchronizeNoteControlCursors() {
  parts_.delegate.synchronizeNoteControlCursors();
}

void AppChatEnvironment::bindNoteRewrite() {
  parts_.owners.home->bindNoteRewriteToCurrentChat();
}

void AppChatEnvironment::closeNoteRewriteReview() {
  parts_.owners.home->closeNoteRewriteReview();
}

bool AppChatEnvironment::hasShellHost() const {
  return parts_.windows.shell != nullptr;
}

std::optional<std::uint64_t> AppChatEnvironment::shellHostSerial() const {
  // The serial is stored beside the shell, not in it, so the window state holds a number even
  // without a shell. Testing the shell first keeps that number from passing for a live host.
  if (parts_.windows.shell == nullptr) return std::nullopt;
  return parts_.windows.shellSerial;
}

std::optional<std::uint64_t> AppChatEnvironment::mainWindowSerial() const {
  if (parts_.windows.window == nullptr) return std::nullopt;
  return parts_.windows.window->identity();
}

std::optional<double> AppChatEnvironment::shellViewHeight() const {
  ShellHost* shell = parts_.windows.shell.get();
  if (shell == nullptr) return std::nullopt;
  return shell->web().size().height;
}

void AppChatEnvironment::requestFolderChatAnchor(
    const nlohmann::json& identity, std::function<void(std::optional<UIRect>)> completion) {
  ShellHost* shell = parts_.windows.shell.get();
  if (shell == nullptr) {
    // Posted rather than called, so without a shell the completion does not run inside this call,
    // before the caller has finished its own step. It is invoked untested, so it must not be
    // empty.
    parts_.services.main.post([completion = std::move(completion)] { completion(std::nullopt); });
    return;
  }
  shell->folderChatAnchor(identity, std::move(completion));
}

void AppChatEnvironment::requestNoteChatOpener(
    std::function<void(std::optional<UIRect>)> completion) {
  ShellHost* shell = parts_.windows.shell.get();
  if (shell == nullptr) {
    // The answer is posted for the same reason as in requestFolderChatAnchor(), and the completion
    // must be callable here too.
    parts_.services.main.post([completion = std::move(completion)] { completion(std::nullopt); });
    return;
  }
  shell->readNoteChatPillAnchor(std::move(completion));
}

Task<bool> AppChatEnvironment::setShellInert(bool inert) {
  ShellHost* shell = parts_.windows.shell.get();
  // False tells the caller that nothing was made inert or released, as there is no page to ask.
  if (shell == nullptr) co_return false;
  WKDocumentModality& modality = shell->documentModality();
  // Turns the callback of set() into something to await: the coroutine goes on when the page's
  // answer resolves the completion. The callback holds its own copy of the completion, because it
  // may run after this starting function has returned. The empty function handed back gives the
  // awaiter nothing further to run.
  CompletionAwaiter<bool> answer(
      [&modality, inert](Completion<bool> completion, const TaskContext&) {
        modality.set(inert, true, [completion](bool ok) { completion.resolve(ok); });
        return std::function<void()>{};
      });
  co_return co_await std::move(answer);
}

bool AppChatEnvironment::shellInertAcknowledged() const {
  const auto& shell = parts_.windows.shell;
  // This reads the modality's present state, whereas setShellInert() reports the outcome of one
  // request.
  return shell && shell->documentModality().acknowledged();
}

void AppChatEnvironment::focusHome() {
  if (const auto& shell = parts_.windows.shell) shell->focusHome();
}

void AppChatEnvironment::openRecipes() {
  // The recipes owner hands the chat's draft over, closes it and records
  // the folder chat to come back to.
  parts_.owners.recipes->openRecipes();
}

void AppChatEnvironment::performHomeShortcut(const std::string& kind) {
  if (const auto& shell = parts_.windows.shell) shell->performHomeShortcut(kind);
}

void AppChatEnvironment::restoreNoteSelectionOpener(std::int64_t epoch, std::int64_t revision,
                                                    std::function<void(bool)> completion) {
  if (const auto& shell = parts_.windows.shell) {
    // The completion is moved away here, so the return below is needed: falling through would test
    // and call a moved-from function.
    shell->restoreNoteSelectionOpener(epoch, revision, std::move(completion));
    return;
  }
  // Unlike the anchor requests, this answers at once, inside the call, and accepts an empty
  // completion.
  if (completion) completion(false);
}

bool AppChatEnvironment::confirmDeleteThread() {
  // The safe answer is the default: closing the alert any other way keeps
  // the conversation.
  const AlertChoice choice = parts_.services.alerts.run(
      {"このチャットを削除しますか？", "この会話の質問と回答を削除します。ノート本文は残ります。",
       "キャンセル", "削除"});
  // The second button is the one labelled for deletion, so swapping the two labels above would
  // turn cancelling into deleting.
  return choice == AlertChoice::second;
}

void AppChatEnvironment::chatPaneUnavailable(ChatScope::Kind kind) {
  // insert() reports whether the kind was new. Two calls for the same kind thus give one log line
  // and one notice to the observer, for as long as this object lives.
  if (!logged_.insert(kind).second) return;
  const std::string line =
      "chat pane " + std::string(ChatScope::kindName(kind)) + " needs chat (not built yet)";
  log::info(kChatLogDomain, line);
  if (AppObserver* observer = parts_.services.observer) observer->notBuilt(line);
}

Task<nlohmann::json> AppChatEnvironment::call(std::string path, std::string method,
                                              std::optional<nlohmann::json> body,
                                              std::optional<std::string> key,
                                              ChatCoordinatorClosures::QueryItems query,
                                              std::function<void()> beforeDispatch) {
  std::shared_ptr<APIClient> api = parts_.account.client();
  // This is a plain function, so a missing client throws in the call itself, before there is a
  // task to await; callers must have their handler around the call too.
  if (!api) throw SessionFailure(SessionFailure::Kind::ended);
  return api->call(std::move(path), std::move(method), std::move(body), std::move(key),
                   NativeSessionClient::queryOf(std::move(query)), std::move(beforeDispatch));
}

Task<nlohmann::json> AppChatEnvironment::uploadAttachment(std::string id, std::string bytes,
                                                          std::string key,
                                                          std::function<void()> beforeDispatch) {
  std::shared_ptr<APIClient> api = parts_.account.client();
  // Thrown directly, as in call(), since the coroutine starts only in uploadHolding().
  if (!api) throw SessionFailure(SessionFailure::Kind::ended);
  // Unlike a call, an upload's transport failure is not reported to the
  // client: the chip says what happened.
  return uploadHolding(std::move(api), std::move(id), std::move(bytes), std::move(key),
                       std::move(beforeDispatch));
}

std::shared_ptr<FileChooser> AppChatEnvironment::attachmentChooser() const {
  const auto& platform = parts_.services.chat;
  // Null both when there is no chat platform and when the platform has no chooser, so callers must
  // test the result.
  return platform ? platform->attachmentChooser : nullptr;
}

}  // namespace norvale
