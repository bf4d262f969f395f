#include "app/composition/AppSettingsEnvironment.h"

#include <utility>

#include "app/DelegateOperations.h"

namespace norvale {

AppSettingsEnvironment::AppSettingsEnvironment(const Parts& parts)
    : parts_(parts), weak_(this, parts.delegateAlive) {}

SettingsState& AppSettingsEnvironment::settings() {
  return parts_.settings;
}

AccountState& AppSettingsEnvironment::account() {
  return parts_.account;
}

LaunchState& AppSettingsEnvironment::launch() {
  return parts_.launch;
}

NoteState& AppSettingsEnvironment::note() {
  return parts_.note;
}

RecordingState& AppSettingsEnvironment::recording() {
  return parts_.recording;
}

WindowState& AppSettingsEnvironment::windows() {
  return parts_.windows;
}

const ChatState& AppSettingsEnvironment::chat() const {
  return parts_.chat;
}

const FolderState& AppSettingsEnvironment::folders() const {
  return parts_.folders;
}

const HomeState& AppSettingsEnvironment::home() const {
  return parts_.home;
}

const RecipeState& AppSettingsEnvironment::recipes() const {
  return parts_.recipes;
}

ShellScreen AppSettingsEnvironment::shellScreen() const {
  return parts_.operations.shellScreen();
}

bool AppSettingsEnvironment::sessionUsable() const {
  return parts_.operations.sessionUsable();
}

bool AppSettingsEnvironment::modalSurfaceUp() const {
  return parts_.operations.modalSurfaceUp();
}

AppOwners& AppSettingsEnvironment::owners() {
  return parts_.owners;
}

AppServices& AppSettingsEnvironment::services() {
  return parts_.services;
}

TerminationController& AppSettingsEnvironment::termination() {
  return parts_.operations.termination();
}

FolderOperationArbiter& AppSettingsEnvironment::folderOperations() {
  return parts_.folderOperations;
}

void AppSettingsEnvironment::advanceShellContextEpoch() {
  parts_.operations.advanceShellContextEpoch();
}

void AppSettingsEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

WeakPtr<SettingsEnvironment> AppSettingsEnvironment::weakPtr() const {
  return weak_.weakPtr();
}

}  // namespace norvale
