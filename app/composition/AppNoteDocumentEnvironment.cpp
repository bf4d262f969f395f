/*
 * Joins the note documents to the rest of the application, turning their questions and requests
 * into reads of the window and launch state, calls on the feature owners, or delegate operations.
 * State is read at the moment of the call, so two calls in a row may answer differently if
 * something changed in between. A few members do more than forward: one combines recording facts,
 * one builds the request that shows the transcript, and some judge a note's JSON without touching
 * the parts. Owners are reached through pointers, so a feature's owner must be made before the
 * members that use it are called.
 */
#include "app/composition/AppNoteDocumentEnvironment.h"

#include <nlohmann/json.hpp>

#include "app/DelegateOperations.h"
#include "features/home/rules/NoteDatePresentation.h"
#include "features/recording/panel/rules/AudioPanelAccess.h"
#include "platform/net/HTTPTransport.h"

namespace norvale {

// The struct is copied, but its references still name the application's own objects. The weak
// factory is tied to the delegate's liveness here, once, so every pointer it later gives out
// follows the delegate and not only this object.
AppNoteDocumentEnvironment::AppNoteDocumentEnvironment(const Parts& parts)
    : parts_(parts), weak_(this, parts.delegateAlive) {}

std::optional<std::string> AppNoteDocumentEnvironment::sharingMeetingID() const {
  return parts_.operations.sharingMeetingID();
}

bool AppNoteDocumentEnvironment::terminating() const {
  return parts_.launch.terminating;
}

const std::optional<NativeLaunchConfiguration>& AppNoteDocumentEnvironment::launchConfiguration()
    const {
  return parts_.launch.launchConfiguration;
}

MainWindow* AppNoteDocumentEnvironment::mainWindow() const {
  return parts_.windows.window;
}

bool AppNoteDocumentEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

void AppNoteDocumentEnvironment::setShellProjectionSuppressed(bool suppressed) {
  // This writes the shared window state, so other readers of it see the flag too. It holds until
  // another write: a caller that passes true has to pass false when done.
  parts_.windows.suppressShellProjection = suppressed;
}

NoteEditorHost* AppNoteDocumentEnvironment::editor() const {
  return parts_.windows.editor.get();
}

bool AppNoteDocumentEnvironment::auxiliaryPanelUp() const {
  // The panel's pointer is the whole test: a panel counts as up for as long as the window state
  // holds one.
  return parts_.windows.auxiliaryPanel != nullptr;
}

bool AppNoteDocumentEnvironment::documentTransitionRunning() const {
  return parts_.windows.documentTransition.has_value();
}

Executor& AppNoteDocumentEnvironment::executor() {
  return parts_.services.main;
}

AlertPresenter& AppNoteDocumentEnvironment::alerts() {
  return parts_.services.alerts;
}

std::unique_ptr<HTTPTransport> AppNoteDocumentEnvironment::makeTransport() {
  return parts_.services.makeTransport();
}

const NoteTitleAutosave::Factory& AppNoteDocumentEnvironment::titleAutosaves() const {
  return parts_.services.makeTitleAutosave;
}

TaskScope& AppNoteDocumentEnvironment::tasks() {
  return parts_.tasks;
}

NoteDocumentFlows* AppNoteDocumentEnvironment::noteDocuments() {
  // Passes on whatever the owners hold, null included, where accountFlows dereferences its owner
  // and needs it made already.
  return parts_.owners.notes.get();
}

std::shared_ptr<OrdinaryNoteCreation> AppNoteDocumentEnvironment::noteEntry() {
  return parts_.owners.noteEntry;
}

AccountFlows& AppNoteDocumentEnvironment::accountFlows() {
  return *parts_.owners.account;
}

const std::vector<nlohmann::json>& AppNoteDocumentEnvironment::listedNotes() const {
  return parts_.owners.home->homeState().pages.items;
}

bool AppNoteDocumentEnvironment::homeListBusy() const {
  // Asks the home state for its own combined answer, so the rule for what counts as busy stays
  // there.
  return parts_.owners.home->homeState().listBusy();
}

std::optional<std::chrono::nanoseconds> AppNoteDocumentEnvironment::lastHomeListRefresh() const {
  // An empty result means no refresh time is recorded, which is different from a refresh at time
  // zero.
  return parts_.owners.home->homeState().lastListRefresh;
}

void AppNoteDocumentEnvironment::refreshHomeList() {
  parts_.owners.home->refreshList();
}

void AppNoteDocumentEnvironment::recheckHomeList() {
  parts_.owners.home->recheckList();
}

void AppNoteDocumentEnvironment::showRenamedNote(const nlohmann::json& record) {
  parts_.owners.home->showRenamedNote(record);
}

void AppNoteDocumentEnvironment::clearHomeListDenied() {
  // Names no value for the first argument and sets the second. purgeHomeMemory in the meeting
  // list's environment is a separate path, through the account owner, and is not triggered by this
  // line.
  parts_.owners.home->clearMeetingList(std::nullopt, true);
}

bool AppNoteDocumentEnvironment::noteFolderOpening() const {
  return parts_.owners.home->homeState().noteFolderOpening.has_value();
}

bool AppNoteDocumentEnvironment::noteFolderPanelOpen() {
  return parts_.owners.home->noteFolderPanel().open;
}

void AppNoteDocumentEnvironment::noteFolderDepartureBlocked() {
  parts_.owners.home->noteFolderDepartureBlocked();
}

bool AppNoteDocumentEnvironment::trashPanelOpen() {
  return parts_.owners.home->trashPanel().open;
}

void AppNoteDocumentEnvironment::noteTrashDepartureBlocked() {
  parts_.owners.home->noteTrashDepartureBlocked();
}

std::string AppNoteDocumentEnvironment::noteDateCaption(const nlohmann::json& meeting) const {
  // Worked out from the record alone, so it needs no owner and can be called before any is made.
  return NoteDatePresentation::caption(meeting);
}

void AppNoteDocumentEnvironment::closeChat(bool forget) {
  parts_.owners.home->closeChat(forget);
}

void AppNoteDocumentEnvironment::forgetChatResumes() {
  // Goes to the chat owner, whereas closeChat above goes to the home owner. Closing with forget
  // set and forgetting resumes are therefore two requests, and a caller that needs both makes
  // both.
  parts_.owners.chat->forgetResumes();
}

bool AppNoteDocumentEnvironment::chatCoordinatorPresent() {
  return parts_.owners.chat->coordinatorPresent();
}

void AppNoteDocumentEnvironment::bindNoteRewriteToCurrentChat() {
  parts_.owners.home->bindNoteRewriteToCurrentChat();
}

void AppNoteDocumentEnvironment::closeNoteRewriteReview() {
  parts_.owners.home->closeNoteRewriteReview();
}

bool AppNoteDocumentEnvironment::folderEntryPending() const {
  return parts_.owners.folders->screenState().folderEntryPending.has_value();
}

bool AppNoteDocumentEnvironment::foldersPresent() {
  return parts_.owners.folders->foldersPresent();
}

bool AppNoteDocumentEnvironment::foldersCanLeave() {
  return parts_.owners.folders->foldersCanLeave();
}

bool AppNoteDocumentEnvironment::abandonPendingFolderChange() {
  return parts_.owners.folders->abandonPendingFolderChange();
}

void AppNoteDocumentEnvironment::foldersDepartureBlocked() {
  parts_.owners.folders->foldersDepartureBlocked();
}

void AppNoteDocumentEnvironment::closeFolderNavigationPopup() {
  parts_.owners.folders->closeFolderNavigationPopup();
}

void AppNoteDocumentEnvironment::detachFolderNavigation() {
  parts_.owners.folders->detachFolderNavigation();
}

void AppNoteDocumentEnvironment::hideFolders() {
  parts_.owners.folders->hideFolders();
}

bool AppNoteDocumentEnvironment::metadataSheetOpen() {
  return parts_.owners.activity->metadataSheet().has_value();
}

void AppNoteDocumentEnvironment::closeMetadataSheet() {
  parts_.owners.activity->closeMetadataSheet();
}

void AppNoteDocumentEnvironment::cancelActivityStart() {
  parts_.owners.activity->cancelActivityStart();
}

bool AppNoteDocumentEnvironment::recordingFlowExists() {
  // Tests whether there are flow facts at all, not whether they are valid. The two members below
  // ask about the coordinator and the panel, so the three answers need not agree and one should
  // not stand in for another.
  return parts_.owners.recording->flowFacts().has_value();
}

bool AppNoteDocumentEnvironment::recordingCoordinatorExists() {
  return parts_.owners.recording->audioFlow() != nullptr;
}

bool AppNoteDocumentEnvironment::recordingPanelShown() {
  return parts_.owners.recording->panel().has_value();
}

bool AppNoteDocumentEnvironment::transcriptDraft() {
  return parts_.owners.recording->transcriptDraft();
}

bool AppNoteDocumentEnvironment::captureControlPending() {
  // Takes the facts once so that all three tests look at the same value.
  const std::optional<AudioFlowFacts> flow = parts_.owners.recording->flowFacts();
  // The presence test must come first, since the other two dereference the optional. With no flow
  // the answer is false; with valid false and pendingCaptureControl true it is still false,
  // because facts marked invalid are not believed.
  return flow && flow->valid && flow->pendingCaptureControl;
}

bool AppNoteDocumentEnvironment::endSummaryRunning() const {
  // The summary counts as running exactly while the recording state holds an operation for it.
  return parts_.owners.recording->recordingState().endSummaryOperation.has_value();
}

void AppNoteDocumentEnvironment::closeAudio() {
  parts_.owners.recording->closeAudio();
}

void AppNoteDocumentEnvironment::bringRecordingPanelToFront() {
  parts_.owners.recording->bringPanelToFront();
}

void AppNoteDocumentEnvironment::republishRecordingFlow() {
  parts_.owners.recording->republishFlow();
}

void AppNoteDocumentEnvironment::rawInputProjected(bool meaningful) {
  parts_.owners.recording->rawInputProjected(meaningful);
}

void AppNoteDocumentEnvironment::noteAdopted(const NoteAdoption& adoption) {
  parts_.owners.recording->noteAdopted(adoption);
}

Task<void> AppNoteDocumentEnvironment::checkRecordingAccessAfterShellFailure() {
  // Hands back the recording owner's task without awaiting it, so the caller decides when to wait
  // for the result.
  return parts_.owners.recording->checkRecordingAccessAfterShellFailure();
}

// Opens the audio panel at the transcript by filling in a request for the recording owner. Tab and
// mode are fixed here; only whether to start recording and the currency check come from the
// caller. With startRecording false the panel is still asked to show the same tab and mode.
void AppNoteDocumentEnvironment::showTranscript(bool startRecording,
                                                std::function<bool()> isCurrent) {
  ShowAudioRequest request;
  request.startRecording = startRecording;
  request.initialTab = ShowAudioRequest::Tab::transcript;
  request.initialMode = AudioPanelView::Mode::recordingDetails;
  // Travels with the request so that the recording owner can ask whether the caller's wish still
  // holds.
  request.isCurrent = std::move(isCurrent);
  parts_.owners.recording->showAudio(request);
}

bool AppNoteDocumentEnvironment::losesRecordingRights(const nlohmann::json& before,
                                                      const nlohmann::json& after) const {
  // The newer record is the one asked and the older one is its argument. Swapping them would
  // report a gain of rights as a loss.
  return AudioPanelAccess(after).losesRecordingRights(AudioPanelAccess(before));
}

bool AppNoteDocumentEnvironment::recordingMayStart(const nlohmann::json& record) const {
  const AudioPanelAccess access(record);
  // All three rights are needed together: a record granting raw and edit but not manage gives
  // false.
  return access.raw && access.edit && access.manage;
}

void AppNoteDocumentEnvironment::refreshSummaryVariants(bool replaceInFlight) {
  // The caller chooses whether a refresh already under way gives way to this one; the flag is
  // passed on unchanged.
  parts_.owners.summaries->refreshSummaryVariants(replaceInFlight);
}

bool AppNoteDocumentEnvironment::recipePanelOpen() {
  return parts_.owners.recipes->recipePanelOpen();
}

bool AppNoteDocumentEnvironment::recipeEditorOpen() {
  return parts_.owners.recipes->recipeEditorOpen();
}

bool AppNoteDocumentEnvironment::recipeBusyOpening() {
  return parts_.owners.recipes->recipeBusyOpening();
}

bool AppNoteDocumentEnvironment::recipeResultOpening() const {
  return parts_.owners.recipes->recipeResultOpening();
}

bool AppNoteDocumentEnvironment::recipeEntryPending() const {
  return parts_.owners.recipes->recipeEntryPending();
}

bool AppNoteDocumentEnvironment::templateEditorOpen() {
  return parts_.owners.recipes->templateEditorOpen();
}

bool AppNoteDocumentEnvironment::templateOpening() {
  return parts_.owners.recipes->templateOpening();
}

bool AppNoteDocumentEnvironment::deferTemplateNavigation(std::function<void()> navigation) {
  // The callback is moved on whatever the answer turns out to be, so a caller that may still run
  // it afterwards has to keep its own copy.
  return parts_.owners.recipes->deferTemplateNavigation(std::move(navigation));
}

bool AppNoteDocumentEnvironment::settingsOpen() const {
  return parts_.owners.settings->settingsOpen();
}

ShellScreen AppNoteDocumentEnvironment::shellScreen() const {
  return parts_.operations.shellScreen();
}

void AppNoteDocumentEnvironment::setShellScreen(ShellScreen screen) {
  parts_.operations.setShellScreen(screen);
}

bool AppNoteDocumentEnvironment::sessionUsable() const {
  // Asked of the delegate at each call, unlike account(), which returns the session held in the
  // parts.
  return parts_.operations.sessionUsable();
}

bool AppNoteDocumentEnvironment::modalSurfaceUp() const {
  return parts_.operations.modalSurfaceUp();
}

bool AppNoteDocumentEnvironment::audioCaptureRequiresEnd() {
  return parts_.operations.audioCaptureRequiresEnd();
}

ShellWindowActionPolicy AppNoteDocumentEnvironment::windowActionPolicy() {
  return parts_.operations.windowActionPolicy();
}

void AppNoteDocumentEnvironment::errorStatus(std::exception_ptr error) {
  parts_.operations.errorStatus(std::move(error));
}

void AppNoteDocumentEnvironment::closeAuxiliaryPresentationOnly() {
  parts_.operations.closeAuxiliaryPresentationOnly();
}

void AppNoteDocumentEnvironment::advanceRequestGeneration() {
  parts_.operations.advanceRequestGeneration();
}

void AppNoteDocumentEnvironment::advanceShellContextEpoch() {
  parts_.operations.advanceShellContextEpoch();
}

void AppNoteDocumentEnvironment::resetSearch() {
  parts_.operations.resetSearch();
}

void AppNoteDocumentEnvironment::publishShell(bool audioOwnedTransition) {
  // The flag comes from the caller here, while the home list and the two note panels' environments
  // always publish with false. Passing a constant would lose the difference between audio-owned
  // transitions and the others.
  parts_.operations.publishShell(audioOwnedTransition);
}

WeakPtr<NoteDocumentEnvironment> AppNoteDocumentEnvironment::weakPtr() const {
  // The pointer may turn null while this object still exists, because it follows the delegate.
  // Work that resumes later must test it again before use.
  return weak_.weakPtr();
}

}  // namespace norvale
