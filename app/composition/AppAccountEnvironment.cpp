#include "app/composition/AppAccountEnvironment.h"

#include <utility>

#include "app/DelegateOperations.h"

namespace norvale {

AppAccountEnvironment::AppAccountEnvironment(const Parts& parts) : parts_(parts) {}

AccountState& AppAccountEnvironment::account() {
  return parts_.account;
}

NoteState& AppAccountEnvironment::note() {
  return parts_.note;
}

WindowState& AppAccountEnvironment::windows() {
  return parts_.windows;
}

HomeState& AppAccountEnvironment::home() {
  return parts_.home;
}

ChatState& AppAccountEnvironment::chat() {
  return parts_.chat;
}

ActivityState& AppAccountEnvironment::activity() {
  return parts_.activity;
}

const LaunchState& AppAccountEnvironment::launch() const {
  return parts_.launch;
}

std::optional<std::string> AppAccountEnvironment::sharingMeetingID() const {
  return parts_.operations.sharingMeetingID();
}

const FolderState& AppAccountEnvironment::folders() const {
  return parts_.folders;
}

AppOwners& AppAccountEnvironment::owners() {
  return parts_.owners;
}

AppServices& AppAccountEnvironment::services() {
  return parts_.services;
}

void AppAccountEnvironment::setAPI(std::shared_ptr<APIClient> api) {
  parts_.operations.setAPI(std::move(api));
}

void AppAccountEnvironment::setUserID(std::string userID) {
  parts_.operations.setUserID(std::move(userID));
}

void AppAccountEnvironment::setWorkspace(std::string workspace) {
  parts_.operations.setWorkspace(std::move(workspace));
}

void AppAccountEnvironment::setShellScreen(ShellScreen screen) {
  parts_.operations.setShellScreen(screen);
}

bool AppAccountEnvironment::audioCaptureRequiresEnd() {
  return parts_.operations.audioCaptureRequiresEnd();
}

void AppAccountEnvironment::resetSearch() {
  parts_.operations.resetSearch();
}

void AppAccountEnvironment::closeSearch() {
  parts_.operations.closeSearch();
}

void AppAccountEnvironment::closeAuxiliaryPresentationOnly() {
  parts_.operations.closeAuxiliaryPresentationOnly();
}

void AppAccountEnvironment::advanceRequestGeneration() {
  parts_.operations.advanceRequestGeneration();
}

void AppAccountEnvironment::advanceShellContextEpoch() {
  parts_.operations.advanceShellContextEpoch();
}

void AppAccountEnvironment::cleanExpiredAudio() {
  parts_.operations.cleanExpiredAudio();
}

void AppAccountEnvironment::suspendAudioCleanup() {
  parts_.operations.suspendAudioCleanup();
}

void AppAccountEnvironment::restartAudioCleanup() {
  parts_.operations.restartAudioCleanup();
}

void AppAccountEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

}  // namespace norvale
