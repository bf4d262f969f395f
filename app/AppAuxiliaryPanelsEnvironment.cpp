/*
 * Gives the auxiliary panels access to application state that is owned elsewhere. Window and
 * launch facts are read at the moment of each call, actions and live checks are forwarded to the
 * operations object, and the feature flows are reached through their owners' slots. auxiliaryPanel
 * and auxiliaryHeading hand out writable references, so an assignment through them changes the
 * shared window state directly.
 */
#include "app/AppAuxiliaryPanelsEnvironment.h"

#include <utility>

#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"

namespace norvale {

// Copying Parts binds the same references again, while account alone is copied as a value.
AppAuxiliaryPanelsEnvironment::AppAuxiliaryPanelsEnvironment(const Parts& parts) : parts_(parts) {}

AppAuxiliaryPanelsEnvironment::~AppAuxiliaryPanelsEnvironment() = default;

WeakPtr<AuxiliaryPanelsEnvironment> AppAuxiliaryPanelsEnvironment::weakPtr() {
  return weak_.weakPtr();
}

AppServices& AppAuxiliaryPanelsEnvironment::services() {
  return parts_.services;
}

std::unique_ptr<SheetPanel>& AppAuxiliaryPanelsEnvironment::auxiliaryPanel() {
  return parts_.windows.auxiliaryPanel;
}

std::optional<std::string>& AppAuxiliaryPanelsEnvironment::auxiliaryHeading() {
  return parts_.windows.auxiliaryHeading;
}

AccountSession AppAuxiliaryPanelsEnvironment::account() const {
  return parts_.account;
}

MainWindow* AppAuxiliaryPanelsEnvironment::mainWindow() const {
  return parts_.windows.window;
}

bool AppAuxiliaryPanelsEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

bool AppAuxiliaryPanelsEnvironment::fixtureMode() const {
  return parts_.launch.fixtureMode;
}

bool AppAuxiliaryPanelsEnvironment::modalSurfaceUp() const {
  return parts_.operations.modalSurfaceUp();
}

bool AppAuxiliaryPanelsEnvironment::audioCaptureRequiresEnd() {
  return parts_.operations.audioCaptureRequiresEnd();
}

void AppAuxiliaryPanelsEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

void AppAuxiliaryPanelsEnvironment::dismissAuxiliary() {
  parts_.operations.dismissAuxiliary();
}

void AppAuxiliaryPanelsEnvironment::openDevelopmentNote() {
  parts_.operations.openDevelopmentNote();
}

void AppAuxiliaryPanelsEnvironment::createDevelopmentNote() {
  parts_.operations.createDevelopmentNote();
}

ChatFlows& AppAuxiliaryPanelsEnvironment::chatFlows() {
  // The slot must be filled before this call, as it must for the other accessors here that
  // dereference one.
  return *parts_.chatFlows;
}

FolderFlows& AppAuxiliaryPanelsEnvironment::folderFlows() {
  return *parts_.folderFlows;
}

HomeFlows& AppAuxiliaryPanelsEnvironment::homeFlows() {
  return *parts_.homeFlows;
}

MeetingActivityFlows& AppAuxiliaryPanelsEnvironment::meetingActivity() {
  return *parts_.activityFlows;
}

std::shared_ptr<NoteDocumentFlows> AppAuxiliaryPanelsEnvironment::noteDocuments() {
  // The caller gets a share in the ownership, and an unfilled slot comes back as null instead of
  // being dereferenced.
  return parts_.noteDocuments;
}

RecordingFlows& AppAuxiliaryPanelsEnvironment::recordingFlows() {
  return *parts_.recordingFlows;
}

}  // namespace norvale
