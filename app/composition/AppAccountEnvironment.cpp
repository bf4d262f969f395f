/*
 * Carries out the account code's requests by forwarding them to the window state, launch state,
 * feature owners, services and delegate operations bundled in `parts_`. It keeps no copy of what
 * it reads, so a getter shows the value as it stands at the moment of the call. Most methods are a
 * single forwarded call; the rest choose a branch, fix an argument, or join two calls that belong
 * together. Owners are reached through their slots without a null test, so the composition must
 * have filled a slot before the first call that needs it.
 */
#include "app/composition/AppAccountEnvironment.h"

#include <functional>
#include <utility>

#include "app/DelegateOperations.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/onboarding/meeting-guide/rules/MeetingGuideProgress.h"
#include "features/recording/panel/rules/CapturePreferencesStore.h"
#include "features/recording/spool/owned/AudioSpoolFactory.h"
#include "features/session/client/APIClient.h"
#include "features/shell/window/LoginWelcomeContent.h"
#include "features/shell/window/StableSheetContent.h"
#include "platform/net/HTTPTransport.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/ui/AccountSheetFactory.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ApplicationControl.h"
#include "platform/ui/PilotManagementPanelView.h"
#include "platform/ui/UITextField.h"

namespace norvale {

// Copies the bundle of references, not the objects behind them, and touches none of them.
// Construction can therefore come before the owners exist; only the later calls need them.
AppAccountEnvironment::AppAccountEnvironment(const Parts& parts) : parts_(parts) {}

Executor& AppAccountEnvironment::executor() {
  return parts_.services.main;
}

bool AppAccountEnvironment::fixtureMode() const {
  return parts_.launch.fixtureMode;
}

bool AppAccountEnvironment::terminating() const {
  return parts_.launch.terminating;
}

const std::optional<std::string>& AppAccountEnvironment::productionOrigin() const {
  return parts_.launch.productionOrigin;
}

const std::optional<NativeLaunchConfiguration>& AppAccountEnvironment::launchConfiguration() const {
  return parts_.launch.launchConfiguration;
}

// Lends the coordinator without giving up ownership. The pointer is null when the launch state
// holds none, and it must not be kept past the point where the launch state replaces or drops its
// coordinator.
NativeStartupCoordinator* AppAccountEnvironment::startup() const {
  return parts_.launch.startup.get();
}

MainWindow* AppAccountEnvironment::mainWindow() const {
  return parts_.windows.window;
}

// Tests only that a cover object is held, so a cover counts as shown until its pointer is cleared,
// whatever it looks like on screen.
bool AppAccountEnvironment::launchCoverShown() const {
  return parts_.windows.launchCover != nullptr;
}

bool AppAccountEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

// Returns the previous flag so that holds can nest. If the flag is false, an outer hold(true)
// returns false and an inner hold(true) returns true; the inner caller puts back true, which keeps
// the outer hold, and the outer caller then puts back false. A caller that always passed false at
// the end would release somebody else's hold.
bool AppAccountEnvironment::holdShellProjection(bool held) {
  return std::exchange(parts_.windows.suppressShellProjection, held);
}

UserDefaults& AppAccountEnvironment::userDefaults() {
  return *parts_.services.userDefaults;
}

ModalRegistry& AppAccountEnvironment::modals() {
  return parts_.services.modals;
}

AlertPresenter& AppAccountEnvironment::alerts() {
  return parts_.services.alerts;
}

Clipboard& AppAccountEnvironment::clipboard() {
  return parts_.services.clipboard;
}

ProductionAPI AppAccountEnvironment::productionAPI() const {
  return parts_.services.productionAPI;
}

void AppAccountEnvironment::activateApplication() {
  parts_.services.application.activateIgnoringOtherApps();
}

// Runs the factory on each call and caches nothing here; the caller owns the result.
std::unique_ptr<HTTPTransport> AppAccountEnvironment::makeTransport() {
  return parts_.services.makeTransport();
}

// The keychain factory is optional, unlike the transport factory above. With none set the result
// is null, so callers have to be ready to work without a store.
std::shared_ptr<GenericPasswordStore> AppAccountEnvironment::keychain() {
  return parts_.services.keychain ? parts_.services.keychain() : nullptr;
}

// The actions are first turned into the content description, and the factory sees only that
// description. They are moved on the way, so this method has nothing left to call afterwards.
std::unique_ptr<LoginSheet> AppAccountEnvironment::makeLoginSheet(LoginWelcomeActions actions) {
  return parts_.services.accountSheets.makeLoginSheet(
      LoginWelcomeContent::describe(std::move(actions)));
}

std::unique_ptr<AccessSheet> AppAccountEnvironment::makeAccessSheet(std::string title,
                                                                    UISize parent) {
  // The parent size is captured by value because the sheet may run this closure after the method
  // has returned, when a reference to the parameter would dangle. The size is therefore the one
  // given at creation: later resizing of the parent does not reach it, while the scroller width
  // and fitting function are supplied afresh on each run.
  auto layout = [parent](double scrollerWidth, const std::function<double(double)>& fitting) {
    return StableSheetContent::layout(false, 480, parent, false, scrollerWidth, fitting);
  };
  return parts_.services.accountSheets.makeAccessSheet(std::move(title), layout);
}

std::unique_ptr<PilotManagementPanelView> AppAccountEnvironment::makePilotManagementPanel() {
  return parts_.services.accountSheets.makePilotManagementPanel();
}

// Completion is looked up by device scope, so it has to be the same string that was given to
// markMeetingGuideCompleted.
bool AppAccountEnvironment::meetingGuideCompleted(const std::string& deviceScope) {
  return MeetingGuideProgress::completed(*parts_.services.userDefaults, deviceScope);
}

void AppAccountEnvironment::markMeetingGuideCompleted(const std::string& deviceScope) {
  MeetingGuideProgress::markCompleted(*parts_.services.userDefaults, deviceScope);
}

bool AppAccountEnvironment::saveCapturePreferences(const std::string& deviceScope,
                                                   const std::string& workspace) {
  CapturePreferencesStore store(*parts_.services.userDefaults);
  // The caller supplies no preferences: what is saved is whatever the store reports for recording
  // in this scope and workspace. Reading and saving use the same pair of keys, so another
  // workspace's preferences are not written here. This read goes through recordingValue, while
  // microphonePreferenceValid uses value; the two are not interchangeable by default.
  const CapturePreferences value = store.recordingValue(deviceScope, workspace);
  return store.save(value, deviceScope, workspace);
}

bool AppAccountEnvironment::microphonePreferenceValid(const std::string& deviceScope,
                                                      const std::string& workspace) {
  // The store is a temporary that lasts until the end of this statement. Only a bool is taken out
  // of it, so nothing refers to the store afterwards.
  return CapturePreferencesStore(*parts_.services.userDefaults)
      .value(deviceScope, workspace)
      .microphonePreferenceValid;
}

void AppAccountEnvironment::setCapturePreferencesMessage(std::string message) {
  parts_.owners.recording->setCapturePreferencesMessage(std::move(message));
}

void AppAccountEnvironment::setNoteStatus(std::string status) {
  parts_.owners.notes->setNoteStatus(std::move(status));
}

bool AppAccountEnvironment::noteTitleSignOutPending() const {
  return parts_.owners.notes->noteTitleSignOutPending();
}

void AppAccountEnvironment::setNoteTitleSignOutPending(bool pending) {
  parts_.owners.notes->setNoteTitleSignOutPending(pending);
}

void AppAccountEnvironment::setNoteSharingEnabled(bool enabled) {
  parts_.owners.notes->setNoteSharingEnabled(enabled);
}

void AppAccountEnvironment::forgetOpenNote() {
  parts_.owners.notes->forgetOpenNote();
}

void AppAccountEnvironment::resetNoteKind() {
  parts_.owners.notes->resetNoteKind();
}

// Does more than the notes method of the same name: it also clears the title input. A caller that
// went straight to the notes owner would have to make both calls itself.
void AppAccountEnvironment::resetNoteHeader() {
  NoteDocumentFlows& notes = *parts_.owners.notes;
  notes.resetNoteHeader();
  notes.clearNoteTitleInput();
}

// Does nothing when no editor exists, so sign-out can call it whether or not one was ever created.
void AppAccountEnvironment::revokeEditorForSignOut() {
  if (parts_.windows.editor) parts_.windows.editor->revoke(EditorRevokeReason::signedOut);
}

void AppAccountEnvironment::stopEditorImageWork() {
  if (parts_.windows.editor) parts_.windows.editor->stopImageWork();
}

// The argument is fixed here, so account code cannot choose another form of the question; the
// calendar environment passes the same value.
bool AppAccountEnvironment::confirmNoteDiscard() {
  return parts_.owners.notes->confirmDiscard(false);
}

std::size_t AppAccountEnvironment::pendingTitleAutosaves() {
  return parts_.owners.notes->pendingTitleAutosaves();
}

// The outcome is known only when the returned task finishes. A caller that must not go on before
// the titles are dealt with has to await it and look at the bool.
Task<bool> AppAccountEnvironment::flushTitleAutosaves() {
  return parts_.owners.notes->flushTitleAutosaves();
}

void AppAccountEnvironment::retireNoteTitleDrafts() {
  parts_.owners.notes->retireNoteTitleDrafts();
}

void AppAccountEnvironment::retireNoteRecovery(bool releaseEditor) {
  parts_.owners.notes->retireNoteRecovery(releaseEditor);
}

void AppAccountEnvironment::retireConnectionTracker() {
  parts_.owners.notes->retireConnectionTracker();
}

bool AppAccountEnvironment::folderEntryPending() const {
  return parts_.owners.folders->screenState().folderEntryPending.has_value();
}

bool AppAccountEnvironment::foldersPresent() {
  return parts_.owners.folders->foldersPresent();
}

bool AppAccountEnvironment::foldersCanLeave() {
  return parts_.owners.folders->foldersCanLeave();
}

bool AppAccountEnvironment::abandonPendingFolderChange() {
  return parts_.owners.folders->abandonPendingFolderChange();
}

void AppAccountEnvironment::foldersDepartureBlocked() {
  parts_.owners.folders->foldersDepartureBlocked();
}

void AppAccountEnvironment::closeFolderNavigationPopup() {
  parts_.owners.folders->closeFolderNavigationPopup();
}

void AppAccountEnvironment::synchronizeFolderNavigation() {
  parts_.owners.folders->synchronizeFolderNavigation();
}

// Passes on the client's serial and lifetime identity, not the client itself. Both are given
// together or both are empty: a null client means there is no session to follow, and testing for
// it first keeps the two calls on `api` from dereferencing null.
void AppAccountEnvironment::setActivitySession(const std::shared_ptr<APIClient>& api) {
  if (api)
    parts_.owners.activity->followActivitySession(api->serial(), api->native().lifetimeIdentity());
  else
    parts_.owners.activity->followActivitySession(std::nullopt, std::nullopt);
}

void AppAccountEnvironment::updateMeetingActivityObservation() {
  parts_.owners.activity->updateMeetingActivityObservation();
}

void AppAccountEnvironment::retireMeetingActivityOwner() {
  parts_.owners.activity->retireMeetingActivityOwner();
}

void AppAccountEnvironment::closeMetadataSheet() {
  parts_.owners.activity->closeMetadataSheet();
}

void AppAccountEnvironment::loadCalendar() {
  parts_.owners.calendar->loadCalendar();
}

void AppAccountEnvironment::calendarSessionEnded() {
  parts_.owners.calendar->sessionEnded();
}

void AppAccountEnvironment::calendarIdentityChanged() {
  parts_.owners.calendar->identityChanged();
}

void AppAccountEnvironment::closeTranscriptPreferences() {
  parts_.owners.settings->closeTranscriptPreferences();
}

void AppAccountEnvironment::resetSettings() {
  parts_.owners.settings->resetSettings();
}

void AppAccountEnvironment::openSettingsSection(std::string section) {
  parts_.owners.settings->openSettingsSection(std::move(section));
}

// No separate open flag is consulted: the panel counts as open exactly while the operations report
// a meeting ID for sharing.
bool AppAccountEnvironment::sharingPanelOpen() const {
  return parts_.operations.sharingMeetingID().has_value();
}

void AppAccountEnvironment::refreshHomeList() {
  parts_.owners.home->refreshList();
}

// Names no first argument on the caller's behalf: it is always empty here, and only the denied
// flag varies.
void AppAccountEnvironment::clearMeetingList(bool homeDenied) {
  parts_.owners.home->clearMeetingList(std::nullopt, homeDenied);
}

void AppAccountEnvironment::invalidateHomeFolders() {
  parts_.owners.home->invalidateFolders();
}

void AppAccountEnvironment::invalidateHomeSelection() {
  parts_.owners.home->invalidateSelection();
}

void AppAccountEnvironment::closeHomeChat(bool forget) {
  parts_.owners.home->closeChat(forget);
}

void AppAccountEnvironment::closeNoteRewriteReview() {
  parts_.owners.home->closeNoteRewriteReview();
}

void AppAccountEnvironment::forgetChatResumes() {
  parts_.owners.chat->forgetResumes();
}

void AppAccountEnvironment::invalidateRecipes() {
  parts_.owners.recipes->invalidateRecipes();
}

void AppAccountEnvironment::invalidateTemplateEditing(bool purge) {
  parts_.owners.recipes->invalidateTemplateEditing(purge);
}

// The callback is handed over whatever the answer turns out to be, and this method does not run
// it. The bool comes straight from the recipes owner.
bool AppAccountEnvironment::deferTemplateNavigation(std::function<void()> resume) {
  return parts_.owners.recipes->deferTemplateNavigation(std::move(resume));
}

void AppAccountEnvironment::closeRecordingAudio() {
  parts_.owners.recording->closeAudio();
}

// Both values act: true suspends the audio cleanup and false restarts it. Passing false is
// therefore not a way to leave the cleanup as it was.
void AppAccountEnvironment::closeAudioSweeper(bool suspendCleanup) {
  if (suspendCleanup)
    parts_.operations.suspendAudioCleanup();
  else
    parts_.operations.restartAudioCleanup();
}

// Home memory is spread over two owners, so both are told: the home owner drops its memory and the
// chat owner its layout for the home chat. Only the home owner learns whether access was denied.
void AppAccountEnvironment::purgeHomeMemory(bool denied) {
  parts_.owners.home->forgetHomeMemory(denied);
  parts_.owners.chat->forgetHomeChatLayout();
}

// Client, user ID and workspace go through three separate setters, and nothing in this class ties
// them into one change. A caller that switches accounts decides which of them to call and in what
// order.
void AppAccountEnvironment::setAPI(std::shared_ptr<APIClient> api) {
  parts_.operations.setAPI(std::move(api));
}

void AppAccountEnvironment::setUserID(std::string userID) {
  parts_.operations.setUserID(std::move(userID));
}

void AppAccountEnvironment::setWorkspace(std::string workspace) {
  parts_.operations.setWorkspace(std::move(workspace));
}

void AppAccountEnvironment::setShellScreen(ShellScreen screen) {
  parts_.operations.setShellScreen(screen);
}

bool AppAccountEnvironment::audioCaptureRequiresEnd() {
  return parts_.operations.audioCaptureRequiresEnd();
}

void AppAccountEnvironment::resetSearch() {
  parts_.operations.resetSearch();
}

void AppAccountEnvironment::closeSearch() {
  parts_.operations.closeSearch();
}

void AppAccountEnvironment::closeAuxiliaryPresentationOnly() {
  parts_.operations.closeAuxiliaryPresentationOnly();
}

// Distinct from advanceShellContextEpoch: this class forwards each on its own, so a caller that
// needs both to move must ask for both.
void AppAccountEnvironment::advanceRequestGeneration() {
  parts_.operations.advanceRequestGeneration();
}

void AppAccountEnvironment::advanceShellContextEpoch() {
  parts_.operations.advanceShellContextEpoch();
}

void AppAccountEnvironment::cleanExpiredAudio() {
  parts_.operations.cleanExpiredAudio();
}

void AppAccountEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

}  // namespace norvale
