#include "app/AppWindowEventsEnvironment.h"

#include <utility>

#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "app/lifecycle/TerminationController.h"
#include "features/account/flows/AccountFlows.h"
#include "features/chat/flows/ChatFlows.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/settings/flows/SettingsFlows.h"
#include "features/shell/host/MissionControlMonitor.h"
#include "features/shell/window/LaunchCover.h"

namespace norvale {

AppWindowEventsEnvironment::AppWindowEventsEnvironment(const Parts& parts) : parts_(parts) {}

AppWindowEventsEnvironment::~AppWindowEventsEnvironment() = default;

WeakPtr<WindowEventsEnvironment> AppWindowEventsEnvironment::weakPtr() {
  return weak_.weakPtr();
}

Executor& AppWindowEventsEnvironment::mainExecutor() {
  return parts_.mainExecutor;
}

ApplicationControl& AppWindowEventsEnvironment::application() {
  return parts_.application;
}

MainWindow* AppWindowEventsEnvironment::mainWindow() const {
  return parts_.windows.window;
}

NoteEditorHost* AppWindowEventsEnvironment::editor() const {
  return parts_.windows.editor.get();
}

bool AppWindowEventsEnvironment::windowShouldClose(std::uint64_t window) {
  return parts_.operations.windowShouldClose(window);
}

void AppWindowEventsEnvironment::windowDidResize() {
  parts_.operations.windowDidResize();
}

void AppWindowEventsEnvironment::windowDidMiniaturize() {
  parts_.operations.windowDidMiniaturize();
}

void AppWindowEventsEnvironment::windowDidDeminiaturize() {
  parts_.operations.windowDidDeminiaturize();
}

void AppWindowEventsEnvironment::windowDidBecomeKey() {
  parts_.operations.windowDidBecomeKey();
}

void AppWindowEventsEnvironment::applicationDidBecomeActive() {
  parts_.operations.applicationDidBecomeActive();
}

void AppWindowEventsEnvironment::applicationDidResignActive() {
  parts_.operations.applicationDidResignActive();
}

const ChatState& AppWindowEventsEnvironment::chat() const {
  return parts_.chatFlows->chatState();
}

bool AppWindowEventsEnvironment::terminating() const {
  return parts_.launch.terminating;
}

bool AppWindowEventsEnvironment::settingsOpen() const {
  return parts_.settingsFlows->settingsOpen();
}

bool AppWindowEventsEnvironment::audioCaptureRequiresEnd() {
  return parts_.operations.audioCaptureRequiresEnd();
}

ShellWindowActionPolicy AppWindowEventsEnvironment::windowActionPolicy() {
  return parts_.operations.windowActionPolicy();
}

void AppWindowEventsEnvironment::requestQuit(QuitSource source) {
  parts_.termination.request(source);
}

void AppWindowEventsEnvironment::forgetLaunchSheet() {
  parts_.accountFlows->forgetLaunchSheet();
  if (parts_.windows.launchCover) parts_.windows.launchCover->finish();
}

bool AppWindowEventsEnvironment::workspaceSignInRunning() const {
  return parts_.accountFlows->accountState().workspaceClient != nullptr;
}

void AppWindowEventsEnvironment::advanceRequestGeneration() {
  parts_.operations.advanceRequestGeneration();
}

void AppWindowEventsEnvironment::forgetOpenNote() {
  parts_.noteDocuments->forgetOpenNote();
}

void AppWindowEventsEnvironment::stopMissionControlMonitor() {
  if (parts_.windows.missionControlMonitor) parts_.windows.missionControlMonitor->stop();
}

AccountFlows& AppWindowEventsEnvironment::accountFlows() {
  return *parts_.accountFlows;
}

CalendarFlows& AppWindowEventsEnvironment::calendar() {
  return *parts_.calendarFlows;
}

HomeFlows& AppWindowEventsEnvironment::homeFlows() {
  return *parts_.homeFlows;
}

std::shared_ptr<NoteDocumentFlows> AppWindowEventsEnvironment::noteDocuments() {
  return parts_.noteDocuments;
}

RecordingFlows& AppWindowEventsEnvironment::recordingFlows() {
  return *parts_.recordingFlows;
}

SettingsFlows& AppWindowEventsEnvironment::settingsFlows() {
  return *parts_.settingsFlows;
}

SummaryFlows& AppWindowEventsEnvironment::summaries() {
  return *parts_.summaryFlows;
}

}  // namespace norvale
