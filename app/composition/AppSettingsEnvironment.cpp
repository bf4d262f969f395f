#include "app/composition/AppSettingsEnvironment.h"

#include <utility>

#include "app/AppDelegate.h"

namespace norvale {

AppSettingsEnvironment::AppSettingsEnvironment(AppDelegate& delegate)
    : delegate_(delegate), weak_(this, delegate.weakPtr()) {}

SettingsState& AppSettingsEnvironment::settings() {
  return delegate_.settings();
}

AccountState& AppSettingsEnvironment::account() {
  return delegate_.account();
}

LaunchState& AppSettingsEnvironment::launch() {
  return delegate_.launch();
}

NoteState& AppSettingsEnvironment::note() {
  return delegate_.note();
}

RecordingState& AppSettingsEnvironment::recording() {
  return delegate_.recording();
}

WindowState& AppSettingsEnvironment::windows() {
  return delegate_.windows();
}

const ChatState& AppSettingsEnvironment::chat() const {
  return delegate_.chat();
}

const FolderState& AppSettingsEnvironment::folders() const {
  return delegate_.folders();
}

const HomeState& AppSettingsEnvironment::home() const {
  return delegate_.home();
}

const RecipeState& AppSettingsEnvironment::recipes() const {
  return delegate_.recipes();
}

ShellScreen AppSettingsEnvironment::shellScreen() const {
  return delegate_.shellScreen();
}

bool AppSettingsEnvironment::sessionUsable() const {
  return delegate_.sessionUsable();
}

bool AppSettingsEnvironment::modalSurfaceUp() const {
  return delegate_.modalSurfaceUp();
}

AppOwners& AppSettingsEnvironment::owners() {
  return delegate_.owners();
}

AppServices& AppSettingsEnvironment::services() {
  return delegate_.services();
}

TerminationController& AppSettingsEnvironment::termination() {
  return delegate_.termination();
}

FolderOperationArbiter& AppSettingsEnvironment::folderOperations() {
  return delegate_.folderOperations();
}

void AppSettingsEnvironment::advanceShellContextEpoch() {
  delegate_.advanceShellContextEpoch();
}

void AppSettingsEnvironment::publishShell(bool audioOwnedTransition) {
  delegate_.publishShell(audioOwnedTransition);
}

WeakPtr<SettingsEnvironment> AppSettingsEnvironment::weakPtr() const {
  return weak_.weakPtr();
}

}  // namespace norvale
