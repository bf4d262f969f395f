#include "app/composition/AppNoteDocumentEnvironment.h"

#include "app/AppDelegate.h"

namespace norvale {

AppNoteDocumentEnvironment::AppNoteDocumentEnvironment(AppDelegate& delegate)
    : delegate_(delegate), weak_(this, delegate.weakPtr()) {}

NoteState& AppNoteDocumentEnvironment::note() {
  return delegate_.note();
}

AccountState& AppNoteDocumentEnvironment::account() {
  return delegate_.account();
}

WindowState& AppNoteDocumentEnvironment::windows() {
  return delegate_.windows();
}

HomeState& AppNoteDocumentEnvironment::home() {
  return delegate_.home();
}

ActivityState& AppNoteDocumentEnvironment::activity() {
  return delegate_.activity();
}

const LaunchState& AppNoteDocumentEnvironment::launch() const {
  return delegate_.launch();
}

const SettingsState& AppNoteDocumentEnvironment::settings() const {
  return delegate_.settings();
}

const RecordingState& AppNoteDocumentEnvironment::recording() const {
  return delegate_.recording();
}

const SharingState& AppNoteDocumentEnvironment::sharing() const {
  return delegate_.sharing();
}

const RecipeState& AppNoteDocumentEnvironment::recipes() const {
  return delegate_.recipes();
}

const FolderState& AppNoteDocumentEnvironment::folders() const {
  return delegate_.folders();
}

AppOwners& AppNoteDocumentEnvironment::owners() {
  return delegate_.owners();
}

AppServices& AppNoteDocumentEnvironment::services() {
  return delegate_.services();
}

TaskScope& AppNoteDocumentEnvironment::tasks() {
  return delegate_.tasks();
}

ShellScreen AppNoteDocumentEnvironment::shellScreen() const {
  return delegate_.shellScreen();
}

void AppNoteDocumentEnvironment::setShellScreen(ShellScreen screen) {
  delegate_.setShellScreen(screen);
}

bool AppNoteDocumentEnvironment::sessionUsable() const {
  return delegate_.sessionUsable();
}

bool AppNoteDocumentEnvironment::modalSurfaceUp() const {
  return delegate_.modalSurfaceUp();
}

bool AppNoteDocumentEnvironment::audioCaptureRequiresEnd() {
  return delegate_.audioCaptureRequiresEnd();
}

ShellWindowActionPolicy AppNoteDocumentEnvironment::windowActionPolicy() {
  return delegate_.windowActionPolicy();
}

void AppNoteDocumentEnvironment::errorStatus(std::exception_ptr error) {
  delegate_.errorStatus(std::move(error));
}

void AppNoteDocumentEnvironment::closeAuxiliaryPresentationOnly() {
  delegate_.closeAuxiliaryPresentationOnly();
}

void AppNoteDocumentEnvironment::advanceRequestGeneration() {
  delegate_.advanceRequestGeneration();
}

void AppNoteDocumentEnvironment::advanceShellContextEpoch() {
  delegate_.advanceShellContextEpoch();
}

void AppNoteDocumentEnvironment::resetSearch() {
  delegate_.resetSearch();
}

void AppNoteDocumentEnvironment::publishShell(bool audioOwnedTransition) {
  delegate_.publishShell(audioOwnedTransition);
}

WeakPtr<NoteDocumentEnvironment> AppNoteDocumentEnvironment::weakPtr() const {
  return weak_.weakPtr();
}

}  // namespace norvale
