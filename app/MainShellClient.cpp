/*
 * Passes the shell page's reports on to the delegate and drops them once the delegate is gone. A
 * presentation matters only while a cover is waiting to be revealed.
 */
#include "app/MainShellClient.h"

#include <utility>

#include "app/AppDelegate.h"
#include "app/ShellAssembly.h"
#include "features/shell/host/ShellHost.h"

namespace norvale {

MainShellClient::MainShellClient(WeakPtr<AppDelegate> delegate, std::uint64_t shellSerial)
    : delegate_(std::move(delegate)), shellSerial_(shellSerial) {}

void MainShellClient::shellPresented() {
  if (!cover_) return;
  if (AppDelegate* delegate = delegate_.get())
    delegate->assembly().firstPresentation(shellSerial_, *cover_);
}

void MainShellClient::shellCommand(const ShellCommand& command) {
  if (AppDelegate* delegate = delegate_.get()) delegate->dispatchShell(command, false);
}

void MainShellClient::shellFailed() {
  // A late failure must not be blamed on the successor: a client made for serial 3 is ignored once
  // the window's shellSerial is 4.
  AppDelegate* delegate = delegate_.get();
  if (delegate != nullptr && delegate->windows().shell &&
      delegate->windows().shellSerial == shellSerial_)
    delegate->handleShellRendererFailure();
}

void MainShellClient::noteControlsRendered() {
  if (AppDelegate* delegate = delegate_.get()) delegate->synchronizeNoteControlCursors();
}

}  // namespace norvale
