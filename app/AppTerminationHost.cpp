/*
 * Passes the termination controller's calls on to the delegate, or directly to its application and
 * alert services, looking the delegate up afresh in each call.
 */
#include "app/AppTerminationHost.h"

#include <utility>

#include "app/AppDelegate.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ApplicationControl.h"

namespace norvale {

AppTerminationHost::AppTerminationHost(WeakPtr<AppDelegate> delegate)
    : delegate_(std::move(delegate)) {}

TerminateReply AppTerminationHost::shouldTerminate() {
  AppDelegate* delegate = delegate_.get();
  // With no delegate left there is nobody to object, so quitting is not held up.
  return delegate ? delegate->applicationShouldTerminate() : TerminateReply::now;
}

void AppTerminationHost::willTerminate() {
  if (AppDelegate* delegate = delegate_.get()) delegate->applicationWillTerminate();
}

void AppTerminationHost::leaveLoop() {
  if (AppDelegate* delegate = delegate_.get()) delegate->services().application.leaveMainLoop();
}

// The alerts are reached through the delegate's services, so the delegate must still exist for
// open ones to be dismissed.
void AppTerminationHost::dismissModals() {
  if (AppDelegate* delegate = delegate_.get()) delegate->services().alerts.dismissAll();
}

}  // namespace norvale
