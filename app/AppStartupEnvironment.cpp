/*
 * Supplies the start-up binding with the services, launch state and owners it works on, and tells
 * it whether the main window is free. Apart from that test, each member forwards to a single part,
 * read at the time of the call.
 */
#include "app/AppStartupEnvironment.h"

#include <utility>

#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "features/meetings/flows/MeetingActivityFlows.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "platform/ui/FailureNoticeView.h"

namespace norvale {

AppStartupEnvironment::AppStartupEnvironment(const Parts& parts) : parts_(parts) {}

AppStartupEnvironment::~AppStartupEnvironment() = default;

WeakPtr<StartupEnvironment> AppStartupEnvironment::weakPtr() {
  return weak_.weakPtr();
}

Executor& AppStartupEnvironment::mainExecutor() {
  return parts_.mainExecutor;
}

// Returns the factory itself; each call of it yields a transport that the caller owns.
const std::function<std::unique_ptr<HTTPTransport>()>& AppStartupEnvironment::makeTransport()
    const {
  return parts_.makeTransport;
}

// The part is a reference to the pointer, so a factory set or cleared after construction is seen
// here.
LocalBackendServiceFactory* AppStartupEnvironment::localBackendFactory() const {
  return parts_.localBackendFactory;
}

LaunchState& AppStartupEnvironment::launch() {
  return parts_.launch;
}

bool AppStartupEnvironment::sessionUsable() const {
  return parts_.operations.sessionUsable();
}

AccountFlows& AppStartupEnvironment::accountFlows() {
  return *parts_.accountFlows;
}

ServiceReachability& AppStartupEnvironment::serviceReachability() {
  return parts_.noteDocuments->serviceReachability();
}

bool AppStartupEnvironment::mainWindowFree() {
  const WindowState& windows = parts_.windows;
  // Every condition must hold, and the order matters: the null test guards isVisible(), and the
  // activity slot is reached only once the window tests pass. An operational shell with a hidden
  // failure view and no panel, sheet or modal is free; showing that failure view makes it busy.
  return windows.shellOperational &&
         (windows.shellFailure == nullptr || !windows.shellFailure->isVisible()) &&
         !windows.auxiliaryPanel && !parts_.activityFlows->metadataSheet() &&
         !parts_.operations.modalSurfaceUp();
}

void AppStartupEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

}  // namespace norvale
