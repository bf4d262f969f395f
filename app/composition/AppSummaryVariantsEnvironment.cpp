#include "app/composition/AppSummaryVariantsEnvironment.h"

#include <utility>

#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/flows/RecordingFlows.h"
#include "features/recording/flows/RecordingState.h"
#include "features/recording/panel/rules/AudioPanelAccess.h"

namespace norvale {

AppSummaryVariantsEnvironment::AppSummaryVariantsEnvironment(const Parts& parts)
    : parts_(parts), weak_(this, parts.delegateAlive) {}

NoteState& AppSummaryVariantsEnvironment::note() {
  return parts_.note;
}

std::optional<std::string> AppSummaryVariantsEnvironment::summaryOperation() const {
  return parts_.recording.endSummaryOperation;
}

void AppSummaryVariantsEnvironment::setSummaryOperation(std::optional<std::string> id) {
  parts_.recording.endSummaryOperation = std::move(id);
}

const AccountState& AppSummaryVariantsEnvironment::account() const {
  return parts_.account;
}

const SettingsState& AppSummaryVariantsEnvironment::settings() const {
  return parts_.settings;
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
  const std::optional<OpenNote>& open = parts_.note.open;
  if (!open || !open->canManage()) return false;
  const AudioPanelAccess access(open->record());
  return access.transcript && access.raw && access.edit;
}

MainWindow* AppSummaryVariantsEnvironment::mainWindow() const {
  return parts_.windows.window;
}

ShellHost* AppSummaryVariantsEnvironment::shell() const {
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
  const std::shared_ptr<NativeAudioFlowCoordinator> flow = parts_.recordingFlows->audioFlow();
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
  if (const std::shared_ptr<NativeAudioFlowCoordinator> flow = parts_.recordingFlows->audioFlow())
    flow->updateSummaryAvailability(hasTranscript, activeSummary);
}

std::uint64_t AppSummaryVariantsEnvironment::recordingPanelIdentity() {
  const std::optional<AudioPanelView> panel = parts_.recordingFlows->panel();
  return panel ? panel->identity : 0;
}

void AppSummaryVariantsEnvironment::generateNoteFromCurrentInput(
    const std::optional<SummaryTemplateChoice>& choice) {
  parts_.recordingFlows->generateNoteFromCurrentInput(choice);
}

MeetingActivityFlows& AppSummaryVariantsEnvironment::meetingActivity() {
  return *parts_.activityFlows;
}

FolderFlows& AppSummaryVariantsEnvironment::folderFlows() {
  return *parts_.folderFlows;
}

std::shared_ptr<NoteDocumentFlows> AppSummaryVariantsEnvironment::noteDocuments() {
  return parts_.noteDocuments;
}

SettingsFlows& AppSummaryVariantsEnvironment::settingsFlows() {
  return *parts_.settingsFlows;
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
