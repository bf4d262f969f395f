#include "app/composition/AppSummaryVariantsEnvironment.h"

#include <utility>

#include "app/AppDelegate.h"

namespace norvale {

AppSummaryVariantsEnvironment::AppSummaryVariantsEnvironment(AppDelegate& delegate)
    : delegate_(delegate), weak_(this, delegate.weakPtr()) {}

NoteState& AppSummaryVariantsEnvironment::note() {
  return delegate_.note();
}

RecordingState& AppSummaryVariantsEnvironment::recording() {
  return delegate_.recording();
}

WindowState& AppSummaryVariantsEnvironment::windows() {
  return delegate_.windows();
}

const AccountState& AppSummaryVariantsEnvironment::account() const {
  return delegate_.account();
}

const LaunchState& AppSummaryVariantsEnvironment::launch() const {
  return delegate_.launch();
}

const SettingsState& AppSummaryVariantsEnvironment::settings() const {
  return delegate_.settings();
}

ShellScreen AppSummaryVariantsEnvironment::shellScreen() const {
  return delegate_.shellScreen();
}

bool AppSummaryVariantsEnvironment::modalSurfaceUp() const {
  return delegate_.modalSurfaceUp();
}

bool AppSummaryVariantsEnvironment::audioCaptureRequiresEnd() {
  return delegate_.audioCaptureRequiresEnd();
}

AppOwners& AppSummaryVariantsEnvironment::owners() {
  return delegate_.owners();
}

AppServices& AppSummaryVariantsEnvironment::services() {
  return delegate_.services();
}

TaskScope& AppSummaryVariantsEnvironment::tasks() {
  return delegate_.tasks();
}

void AppSummaryVariantsEnvironment::dispatchShell(const ShellCommand& command,
                                                  bool folderNavigationPopupOnly) {
  delegate_.dispatchShell(command, folderNavigationPopupOnly);
}

void AppSummaryVariantsEnvironment::publishShell(bool audioOwnedTransition) {
  delegate_.publishShell(audioOwnedTransition);
}

WeakPtr<SummaryVariantsEnvironment> AppSummaryVariantsEnvironment::weakPtr() const {
  return weak_.weakPtr();
}

}  // namespace norvale
