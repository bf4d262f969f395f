#include "app/AppAuxiliaryPanelsEnvironment.h"

#include <utility>

#include "app/AppDelegate.h"

namespace norvale {

AppAuxiliaryPanelsEnvironment::AppAuxiliaryPanelsEnvironment(AppDelegate& delegate)
    : delegate_(delegate) {}

AppAuxiliaryPanelsEnvironment::~AppAuxiliaryPanelsEnvironment() = default;

WeakPtr<AuxiliaryPanelsEnvironment> AppAuxiliaryPanelsEnvironment::weakPtr() {
  return weak_.weakPtr();
}

AppServices& AppAuxiliaryPanelsEnvironment::services() {
  return delegate_.services();
}

std::unique_ptr<SheetPanel>& AppAuxiliaryPanelsEnvironment::auxiliaryPanel() {
  return delegate_.windows().auxiliaryPanel;
}

std::optional<std::string>& AppAuxiliaryPanelsEnvironment::auxiliaryHeading() {
  return delegate_.windows().auxiliaryHeading;
}

SharingState& AppAuxiliaryPanelsEnvironment::sharing() {
  return delegate_.sharing();
}

const AccountState& AppAuxiliaryPanelsEnvironment::account() const {
  return delegate_.account();
}

const NoteState& AppAuxiliaryPanelsEnvironment::note() const {
  return delegate_.note();
}

MainWindow* AppAuxiliaryPanelsEnvironment::mainWindow() const {
  return delegate_.windows().window;
}

bool AppAuxiliaryPanelsEnvironment::shellOperational() const {
  return delegate_.windows().shellOperational;
}

bool AppAuxiliaryPanelsEnvironment::fixtureMode() const {
  return delegate_.launch().fixtureMode;
}

bool AppAuxiliaryPanelsEnvironment::modalSurfaceUp() const {
  return delegate_.modalSurfaceUp();
}

bool AppAuxiliaryPanelsEnvironment::audioCaptureRequiresEnd() {
  return delegate_.audioCaptureRequiresEnd();
}

void AppAuxiliaryPanelsEnvironment::publishShell(bool audioOwnedTransition) {
  delegate_.publishShell(audioOwnedTransition);
}

void AppAuxiliaryPanelsEnvironment::dismissAuxiliary() {
  delegate_.dismissAuxiliary();
}

void AppAuxiliaryPanelsEnvironment::openDevelopmentNote() {
  delegate_.openDevelopmentNote();
}

void AppAuxiliaryPanelsEnvironment::createDevelopmentNote() {
  delegate_.createDevelopmentNote();
}

ChatFlows& AppAuxiliaryPanelsEnvironment::chatFlows() {
  return *delegate_.owners().chat;
}

FolderFlows& AppAuxiliaryPanelsEnvironment::folderFlows() {
  return *delegate_.owners().folders;
}

HomeFlows& AppAuxiliaryPanelsEnvironment::homeFlows() {
  return *delegate_.owners().home;
}

MeetingActivityFlows& AppAuxiliaryPanelsEnvironment::meetingActivity() {
  return *delegate_.owners().activity;
}

std::shared_ptr<NoteDocumentFlows> AppAuxiliaryPanelsEnvironment::noteDocuments() {
  return delegate_.owners().notes;
}

RecordingFlows& AppAuxiliaryPanelsEnvironment::recordingFlows() {
  return *delegate_.owners().recording;
}

}  // namespace norvale
