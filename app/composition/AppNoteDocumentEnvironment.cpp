#include "app/composition/AppNoteDocumentEnvironment.h"

#include "app/DelegateOperations.h"

namespace norvale {

AppNoteDocumentEnvironment::AppNoteDocumentEnvironment(const Parts& parts)
    : parts_(parts), weak_(this, parts.delegateAlive) {}

NoteState& AppNoteDocumentEnvironment::note() {
  return parts_.note;
}

AccountState& AppNoteDocumentEnvironment::account() {
  return parts_.account;
}

WindowState& AppNoteDocumentEnvironment::windows() {
  return parts_.windows;
}

HomeState& AppNoteDocumentEnvironment::home() {
  return parts_.home;
}

ActivityState& AppNoteDocumentEnvironment::activity() {
  return parts_.activity;
}

const LaunchState& AppNoteDocumentEnvironment::launch() const {
  return parts_.launch;
}

const SettingsState& AppNoteDocumentEnvironment::settings() const {
  return parts_.settings;
}

std::optional<std::string> AppNoteDocumentEnvironment::sharingMeetingID() const {
  return parts_.operations.sharingMeetingID();
}

const RecipeState& AppNoteDocumentEnvironment::recipes() const {
  return parts_.recipes;
}

const FolderState& AppNoteDocumentEnvironment::folders() const {
  return parts_.folders;
}

AppOwners& AppNoteDocumentEnvironment::owners() {
  return parts_.owners;
}

AppServices& AppNoteDocumentEnvironment::services() {
  return parts_.services;
}

TaskScope& AppNoteDocumentEnvironment::tasks() {
  return parts_.tasks;
}

ShellScreen AppNoteDocumentEnvironment::shellScreen() const {
  return parts_.operations.shellScreen();
}

void AppNoteDocumentEnvironment::setShellScreen(ShellScreen screen) {
  parts_.operations.setShellScreen(screen);
}

bool AppNoteDocumentEnvironment::sessionUsable() const {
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
  parts_.operations.publishShell(audioOwnedTransition);
}

WeakPtr<NoteDocumentEnvironment> AppNoteDocumentEnvironment::weakPtr() const {
  return weak_.weakPtr();
}

}  // namespace norvale
