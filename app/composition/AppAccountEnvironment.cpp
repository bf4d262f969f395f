#include "app/composition/AppAccountEnvironment.h"

#include <utility>

#include "app/AppDelegate.h"

namespace norvale {

AppAccountEnvironment::AppAccountEnvironment(AppDelegate& delegate) : delegate_(delegate) {}

AccountState& AppAccountEnvironment::account() {
  return delegate_.account();
}

NoteState& AppAccountEnvironment::note() {
  return delegate_.note();
}

WindowState& AppAccountEnvironment::windows() {
  return delegate_.windows();
}

HomeState& AppAccountEnvironment::home() {
  return delegate_.home();
}

ChatState& AppAccountEnvironment::chat() {
  return delegate_.chat();
}

RecordingState& AppAccountEnvironment::recording() {
  return delegate_.recording();
}

ActivityState& AppAccountEnvironment::activity() {
  return delegate_.activity();
}

const LaunchState& AppAccountEnvironment::launch() const {
  return delegate_.launch();
}

const SharingState& AppAccountEnvironment::sharing() const {
  return delegate_.sharing();
}

const FolderState& AppAccountEnvironment::folders() const {
  return delegate_.folders();
}

AppOwners& AppAccountEnvironment::owners() {
  return delegate_.owners();
}

AppServices& AppAccountEnvironment::services() {
  return delegate_.services();
}

void AppAccountEnvironment::setAPI(std::shared_ptr<APIClient> api) {
  delegate_.setAPI(std::move(api));
}

void AppAccountEnvironment::setUserID(std::string userID) {
  delegate_.setUserID(std::move(userID));
}

void AppAccountEnvironment::setWorkspace(std::string workspace) {
  delegate_.setWorkspace(std::move(workspace));
}

void AppAccountEnvironment::setShellScreen(ShellScreen screen) {
  delegate_.setShellScreen(screen);
}

bool AppAccountEnvironment::audioCaptureRequiresEnd() {
  return delegate_.audioCaptureRequiresEnd();
}

void AppAccountEnvironment::resetSearch() {
  delegate_.resetSearch();
}

void AppAccountEnvironment::closeSearch() {
  delegate_.closeSearch();
}

void AppAccountEnvironment::closeAuxiliaryPresentationOnly() {
  delegate_.closeAuxiliaryPresentationOnly();
}

void AppAccountEnvironment::advanceRequestGeneration() {
  delegate_.advanceRequestGeneration();
}

void AppAccountEnvironment::advanceShellContextEpoch() {
  delegate_.advanceShellContextEpoch();
}

void AppAccountEnvironment::cleanExpiredAudio() {
  delegate_.cleanExpiredAudio();
}

void AppAccountEnvironment::publishShell(bool audioOwnedTransition) {
  delegate_.publishShell(audioOwnedTransition);
}

}  // namespace norvale
