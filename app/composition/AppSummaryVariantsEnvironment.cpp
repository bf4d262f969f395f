#include "app/composition/AppSummaryVariantsEnvironment.h"

#include <utility>

#include "app/DelegateOperations.h"

namespace norvale {

AppSummaryVariantsEnvironment::AppSummaryVariantsEnvironment(const Parts& parts)
    : parts_(parts), weak_(this, parts.delegateAlive) {}

NoteState& AppSummaryVariantsEnvironment::note() {
  return parts_.note;
}

RecordingState& AppSummaryVariantsEnvironment::recording() {
  return parts_.recording;
}

const WindowState& AppSummaryVariantsEnvironment::windows() const {
  return parts_.windows;
}

const AccountState& AppSummaryVariantsEnvironment::account() const {
  return parts_.account;
}

const LaunchState& AppSummaryVariantsEnvironment::launch() const {
  return parts_.launch;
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

RecordingFlows& AppSummaryVariantsEnvironment::recordingFlows() {
  return *parts_.recordingFlows;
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
