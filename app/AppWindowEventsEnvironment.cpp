#include "app/AppWindowEventsEnvironment.h"

#include <utility>

#include "app/AppDelegate.h"
#include "features/shell/host/MissionControlMonitor.h"
#include "features/shell/window/LaunchCover.h"

namespace norvale {

AppWindowEventsEnvironment::AppWindowEventsEnvironment(AppDelegate& delegate)
    : delegate_(delegate) {}

AppWindowEventsEnvironment::~AppWindowEventsEnvironment() = default;

WeakPtr<WindowEventsEnvironment> AppWindowEventsEnvironment::weakPtr() {
  return weak_.weakPtr();
}

Executor& AppWindowEventsEnvironment::mainExecutor() {
  return delegate_.services().main;
}

ApplicationControl& AppWindowEventsEnvironment::application() {
  return delegate_.services().application;
}

MainWindow* AppWindowEventsEnvironment::mainWindow() const {
  return delegate_.windows().window;
}

NoteEditorHost* AppWindowEventsEnvironment::editor() const {
  return delegate_.windows().editor.get();
}

bool AppWindowEventsEnvironment::windowShouldClose(std::uint64_t window) {
  return delegate_.windowShouldClose(window);
}

void AppWindowEventsEnvironment::windowDidResize() {
  delegate_.windowDidResize();
}

void AppWindowEventsEnvironment::windowDidMiniaturize() {
  delegate_.windowDidMiniaturize();
}

void AppWindowEventsEnvironment::windowDidDeminiaturize() {
  delegate_.windowDidDeminiaturize();
}

void AppWindowEventsEnvironment::windowDidBecomeKey() {
  delegate_.windowDidBecomeKey();
}

void AppWindowEventsEnvironment::applicationDidBecomeActive() {
  delegate_.applicationDidBecomeActive();
}

void AppWindowEventsEnvironment::applicationDidResignActive() {
  delegate_.applicationDidResignActive();
}

const ChatState& AppWindowEventsEnvironment::chat() const {
  return delegate_.chat();
}

bool AppWindowEventsEnvironment::terminating() const {
  return delegate_.launch().terminating;
}

bool AppWindowEventsEnvironment::settingsOpen() const {
  return delegate_.settings().settingsOpen;
}

bool AppWindowEventsEnvironment::audioCaptureRequiresEnd() {
  return delegate_.audioCaptureRequiresEnd();
}

ShellWindowActionPolicy AppWindowEventsEnvironment::windowActionPolicy() {
  return delegate_.windowActionPolicy();
}

void AppWindowEventsEnvironment::requestQuit(QuitSource source) {
  delegate_.termination().request(source);
}

void AppWindowEventsEnvironment::forgetLaunchSheet() {
  delegate_.account().launchSheetPending = false;
  if (delegate_.windows().launchCover) delegate_.windows().launchCover->finish();
}

bool AppWindowEventsEnvironment::workspaceSignInRunning() const {
  return delegate_.account().workspaceClient != nullptr;
}

void AppWindowEventsEnvironment::advanceRequestGeneration() {
  delegate_.advanceRequestGeneration();
}

void AppWindowEventsEnvironment::forgetOpenNote() {
  delegate_.note().open.reset();
}

void AppWindowEventsEnvironment::stopMissionControlMonitor() {
  if (delegate_.windows().missionControlMonitor) delegate_.windows().missionControlMonitor->stop();
}

AccountFlows& AppWindowEventsEnvironment::accountFlows() {
  return *delegate_.owners().account;
}

CalendarFlows& AppWindowEventsEnvironment::calendar() {
  return *delegate_.owners().calendar;
}

HomeFlows& AppWindowEventsEnvironment::homeFlows() {
  return *delegate_.owners().home;
}

std::shared_ptr<NoteDocumentFlows> AppWindowEventsEnvironment::noteDocuments() {
  return delegate_.owners().notes;
}

RecordingFlows& AppWindowEventsEnvironment::recordingFlows() {
  return *delegate_.owners().recording;
}

SettingsFlows& AppWindowEventsEnvironment::settingsFlows() {
  return *delegate_.owners().settings;
}

SummaryFlows& AppWindowEventsEnvironment::summaries() {
  return *delegate_.owners().summaries;
}

}  // namespace norvale
