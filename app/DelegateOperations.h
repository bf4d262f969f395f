#pragma once

#include <exception>

#include "base/bridge/ShellScreen.h"

namespace norvale {

// What the application delegate itself does for the environments the
// composition implements over the state parts it hands them: the steps that
// are the delegate's own (its publication, its screen, its session checks),
// not a feature's state. AppDelegate implements it; main thread only, and
// any member may re-enter the delegate.
class DelegateOperations {
 public:
  virtual ~DelegateOperations() = default;

  // Publishes the shell state (see AppDelegate::publishShell).
  virtual void publishShell(bool audioOwnedTransition) = 0;
  // The screen the shell shows.
  virtual ShellScreen shellScreen() const = 0;
  // Changes the screen, withdrawing a pending activity start.
  virtual void setShellScreen(ShellScreen screen) = 0;
  // The account's client holds a session that is active or refreshing.
  virtual bool sessionUsable() const = 0;
  // A modal window or an attached sheet is up.
  virtual bool modalSurfaceUp() const = 0;
  // A capture is running that must end before the screen may change.
  virtual bool audioCaptureRequiresEnd() = 0;
  // The status line for a failed note or server operation.
  virtual void errorStatus(std::exception_ptr error) = 0;
  // Makes every command of the shell page's current context stale.
  virtual void advanceShellContextEpoch() = 0;
  // Abandons every note load in flight.
  virtual void advanceRequestGeneration() = 0;
  // The search inputs back to their starting values.
  virtual void resetSearch() = 0;
  // Ends the auxiliary sheet and the sharing presentation.
  virtual void closeAuxiliaryPresentationOnly() = 0;
  // The note controls' cursor mirrors follow the panes again.
  virtual void synchronizeNoteControlCursors() = 0;
};

}  // namespace norvale
