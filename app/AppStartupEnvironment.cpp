#include "app/AppStartupEnvironment.h"

#include <utility>

#include "app/AppDelegate.h"
#include "platform/ui/FailureNoticeView.h"

namespace norvale {

AppStartupEnvironment::AppStartupEnvironment(AppDelegate& delegate) : delegate_(delegate) {}

AppStartupEnvironment::~AppStartupEnvironment() = default;

WeakPtr<StartupEnvironment> AppStartupEnvironment::weakPtr() {
  return weak_.weakPtr();
}

AppServices& AppStartupEnvironment::services() {
  return delegate_.services();
}

LaunchState& AppStartupEnvironment::launch() {
  return delegate_.launch();
}

AccountState& AppStartupEnvironment::account() {
  return delegate_.account();
}

bool AppStartupEnvironment::sessionUsable() const {
  return delegate_.sessionUsable();
}

AccountFlows& AppStartupEnvironment::accountFlows() {
  return *delegate_.owners().account;
}

bool AppStartupEnvironment::mainWindowFree() {
  const WindowState& windows = delegate_.windows();
  return windows.shellOperational &&
         (windows.shellFailure == nullptr || !windows.shellFailure->isVisible()) &&
         !windows.auxiliaryPanel && !delegate_.owners().activity->metadataSheet() &&
         !delegate_.modalSurfaceUp();
}

void AppStartupEnvironment::publishShell(bool audioOwnedTransition) {
  delegate_.publishShell(audioOwnedTransition);
}

}  // namespace norvale
