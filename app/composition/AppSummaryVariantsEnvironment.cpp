/*
 * Answers the summary-variants feature by forwarding each call to the application part that holds
 * the state, keeping no copy of that state. Most members are a single hop; the ones that do more
 * check the open note's rights or cope with a recording flow or panel that is not there. The
 * feature flows are reached through references to shared_ptr slots, so a call sees whatever the
 * slot holds at that moment, and a slot must be filled before a member that dereferences it is
 * called.
 */
#include "app/composition/AppSummaryVariantsEnvironment.h"

#include <utility>

#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/folders/flows/FolderFlows.h"
#include "features/meetings/flows/MeetingActivityFlows.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/flows/RecordingFlows.h"
#include "features/recording/panel/rules/AudioPanelAccess.h"
#include "features/settings/flows/SettingsFlows.h"

namespace norvale {

// Parts is copied, so the argument may be a temporary, but the slots and objects it refers to may
// not. Because the copy refers to the same slots, flows put there after construction are still
// found.
AppSummaryVariantsEnvironment::AppSummaryVariantsEnvironment(const Parts& parts)
    : parts_(parts), weak_(this, parts.delegateAlive) {}

std::optional<std::string> AppSummaryVariantsEnvironment::summaryOperation() const {
  return parts_.recordingFlows->recordingState().endSummaryOperation;
}

// The id is handed on as it is; neither this nor endSummaryOperation() checks it against the
// operation that is running.
void AppSummaryVariantsEnvironment::beginSummaryOperation(std::string id) {
  parts_.recordingFlows->beginSummaryApplication(std::move(id));
}

void AppSummaryVariantsEnvironment::endSummaryOperation(const std::string& id) {
  parts_.recordingFlows->endSummaryApplication(id);
}

std::shared_ptr<APIClient> AppSummaryVariantsEnvironment::client() const {
  return parts_.account.client();
}

SignedInScope AppSummaryVariantsEnvironment::signedInScope() const {
  // The `norvale::` is required: inside the class the bare name finds this member, which hides the
  // free function of the same name. The two checks below need it for the same reason.
  return norvale::signedInScope(parts_.account);
}

bool AppSummaryVariantsEnvironment::stillSignedInAs(const SignedInScope& scope) const {
  return norvale::stillSignedInAs(parts_.account, scope);
}

bool AppSummaryVariantsEnvironment::stillIn(const SignedInScope& scope) const {
  return norvale::stillIn(parts_.account, scope);
}

bool AppSummaryVariantsEnvironment::settingsOpen() const {
  return parts_.settingsFlows->settingsOpen();
}

bool AppSummaryVariantsEnvironment::metadataSheetOpen() {
  return parts_.activityFlows->metadataSheet().has_value();
}

ShellScreen AppSummaryVariantsEnvironment::shellScreen() const {
  return parts_.operations.shellScreen();
}

bool AppSummaryVariantsEnvironment::modalSurfaceUp() const {
  return parts_.operations.modalSurfaceUp();
}

bool AppSummaryVariantsEnvironment::audioCaptureRequiresEnd() {
  return parts_.operations.audioCaptureRequiresEnd();
}

bool AppSummaryVariantsEnvironment::openNoteGrantsSummaryVariants() const {
  const std::optional<OpenNote>& open = parts_.noteDocuments->openedNote();
  // The empty case must be tested first, since canManage() and record() are reached through the
  // optional.
  if (!open || !open->canManage()) return false;
  const AudioPanelAccess access(open->record());
  // All three rights are needed: a record that grants transcript and raw but not edit yields
  // false.
  return access.transcript && access.raw && access.edit;
}

MainWindow* AppSummaryVariantsEnvironment::mainWindow() const {
  return parts_.windows.window;
}

ShellHost* AppSummaryVariantsEnvironment::shell() const {
  // A borrowed pointer, null when there is no shell; the window state keeps ownership, so don't
  // store it or delete it. editor() works the same way.
  return parts_.windows.shell.get();
}

NoteEditorHost* AppSummaryVariantsEnvironment::editor() const {
  return parts_.windows.editor.get();
}

bool AppSummaryVariantsEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

bool AppSummaryVariantsEnvironment::documentTransitionRunning() const {
  return parts_.windows.documentTransition.has_value();
}

bool AppSummaryVariantsEnvironment::auxiliaryPanelUp() const {
  return parts_.windows.auxiliaryPanel != nullptr;
}

std::int64_t AppSummaryVariantsEnvironment::shellContextEpoch() const {
  return parts_.launch.shellContext.epoch();
}

std::optional<SummaryVariantsEnvironment::RecordingSummary>
AppSummaryVariantsEnvironment::recordingSummary() const {
  // A local shared_ptr copy keeps the flow alive over the four reads below, even if the slot is
  // replaced meanwhile.
  const std::shared_ptr<NativeAudioFlowCoordinator> flow = parts_.recordingFlows->audioFlow();
  // No flow gives nullopt, which a caller can tell apart from a flow that exists but has no
  // summary saved or pending.
  if (!flow) return std::nullopt;
  RecordingSummary summary;
  summary.endApplyIntentStored = flow->endApplyIntentStored();
  summary.pendingTemplateID = flow->pendingSummaryTemplateID();
  summary.generation = flow->summaryGenerationSnapshot();
  summary.savedSummaryAvailable = flow->savedSummaryAvailable();
  return summary;
}

void AppSummaryVariantsEnvironment::updateRecordingSummaryAvailability(
    std::optional<bool> hasTranscript, bool activeSummary) {
  // Without a recording flow the update is dropped, not kept for a later one. An empty
  // `hasTranscript` is passed on as it is, not turned into false.
  if (const std::shared_ptr<NativeAudioFlowCoordinator> flow = parts_.recordingFlows->audioFlow())
    flow->updateSummaryAvailability(hasTranscript, activeSummary);
}

std::uint64_t AppSummaryVariantsEnvironment::recordingPanelIdentity() {
  const std::optional<AudioPanelView> panel = parts_.recordingFlows->panel();
  // 0 stands for no panel, so two equal results of 0 don't mean that the same panel is still up.
  return panel ? panel->identity : 0;
}

void AppSummaryVariantsEnvironment::generateNoteFromCurrentInput(
    const std::optional<SummaryTemplateChoice>& choice) {
  parts_.recordingFlows->generateNoteFromCurrentInput(choice);
}

std::shared_ptr<NoteDocumentFlows> AppSummaryVariantsEnvironment::noteDocuments() {
  // Returns a shared_ptr copy, so the caller keeps the flows alive for as long as it holds it.
  return parts_.noteDocuments;
}

void AppSummaryVariantsEnvironment::synchronizeDocumentModality() {
  parts_.settingsFlows->synchronizeDocumentModality();
}

void AppSummaryVariantsEnvironment::closeFolderNavigationPopup() {
  parts_.folderFlows->closeFolderNavigationPopup();
}

Executor& AppSummaryVariantsEnvironment::mainExecutor() {
  return parts_.mainExecutor;
}

ModalRegistry& AppSummaryVariantsEnvironment::modals() {
  return parts_.modals;
}

TaskScope& AppSummaryVariantsEnvironment::tasks() {
  return parts_.tasks;
}

void AppSummaryVariantsEnvironment::dispatchShell(const ShellCommand& command,
                                                  bool folderNavigationPopupOnly) {
  parts_.operations.dispatchShell(command, folderNavigationPopupOnly);
}

void AppSummaryVariantsEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

WeakPtr<SummaryVariantsEnvironment> AppSummaryVariantsEnvironment::weakPtr() const {
  return weak_.weakPtr();
}

}  // namespace norvale
