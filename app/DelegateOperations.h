#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/lifecycle/MainMenuModel.h"
#include "base/bridge/ShellScreen.h"
#include "features/calendar/flows/ShellWindowActionPolicy.h"

namespace norvale {

class APIClient;
class ShellCommand;
class TerminationController;

// What the owners' and collaborators' environments ask the application
// delegate to do or say, beside the state parts and flows they are handed:
// the delegate's own operations, which reach several of its parts at once
// or come to exist only after the environments are made. The delegate
// implements it; the composition hands it to each environment.
//
// Main thread only; calls may re-enter the delegate from within its own
// callbacks.
class DelegateOperations {
 public:
  virtual ~DelegateOperations() = default;

  // Publishes the shell state to the page.
  virtual void publishShell(bool audioOwnedTransition) = 0;
  // Runs a shell command as if the page had sent it.
  virtual void dispatchShell(const ShellCommand& command, bool folderNavigationPopupOnly) = 0;
  // Recomputes the page context from the current state.
  virtual void refreshShellContext() = 0;
  // Makes every command of the current page context stale.
  virtual void advanceShellContextEpoch() = 0;
  // Brings the native note controls' cursors in line with the note.
  virtual void synchronizeNoteControlCursors() = 0;
  // The screen the shell shows.
  virtual ShellScreen shellScreen() const = 0;
  // Moves the shell to another screen.
  virtual void setShellScreen(ShellScreen screen) = 0;
  // The session's client is active or refreshing.
  virtual bool sessionUsable() const = 0;
  // A modal window or an attached sheet is up.
  virtual bool modalSurfaceUp() const = 0;
  // A recording's capture must end before a move.
  virtual bool audioCaptureRequiresEnd() = 0;
  // The native stop control may end the recording.
  virtual bool nativeRecordingCanStop() = 0;
  // What the window's buttons and keys may do now.
  virtual ShellWindowActionPolicy windowActionPolicy() = 0;
  // Runs a menu-bar item's action as its entry does (checked again first).
  virtual void performStatusItemAction(WindowAction action) = 0;
  // Abandons every note load in flight.
  virtual void advanceRequestGeneration() = 0;
  // The status line for a failed note or server operation.
  virtual void errorStatus(std::exception_ptr error) = 0;
  // The monotonic uptime in nanoseconds.
  virtual std::uint64_t activityNow() const = 0;
  // A new session client; runs the account flows' handling.
  virtual void setAPI(std::shared_ptr<APIClient> api) = 0;
  // A new signed-in user; runs the account flows' handling.
  virtual void setUserID(std::string userID) = 0;
  // A new workspace; runs the account flows' handling.
  virtual void setWorkspace(std::string workspace) = 0;
  // Sweeps the expired recorded audio.
  virtual void cleanExpiredAudio() = 0;
  // Stops that sweep (its sweeper closed) until it is restarted.
  virtual void suspendAudioCleanup() = 0;
  // Closes the sweeper made for the previous client; the sweep goes on.
  virtual void restartAudioCleanup() = 0;
  // The search inputs back to their starting values.
  virtual void resetSearch() = 0;
  // Closes the search coordinator and forgets its binding.
  virtual void closeSearch() = 0;
  // Binds the search coordinator to the current session.
  virtual void prepareSearch() = 0;
  // The search screen with the results for `query`.
  virtual void showSearchResults(const std::string& query) = 0;
  // Ends the auxiliary sheet and forgets it and the sharing presentation.
  virtual void closeAuxiliaryPresentationOnly() = 0;
  // The meeting whose sharing panel is open; none while none is.
  virtual std::optional<std::string> sharingMeetingID() const = 0;
  // Closes the auxiliary presentation as its close button does.
  virtual void dismissAuxiliary() = 0;
  // Shows the development panel.
  virtual void showDevelopment() = 0;
  // Opens the development panel's note.
  virtual void openDevelopmentNote() = 0;
  // Creates a note from the development panel.
  virtual void createDevelopmentNote() = 0;
  // Whether the application menu's `command` is enabled now.
  virtual bool validateMenuItem(MainMenuCommand command) = 0;
  // Runs the application menu's `command`.
  virtual void performMenuCommand(MainMenuCommand command) = 0;
  // Whether the window named by its identity may close.
  virtual bool windowShouldClose(std::uint64_t window) = 0;
  // The main window changed size.
  virtual void windowDidResize() = 0;
  // The main window was minimized.
  virtual void windowDidMiniaturize() = 0;
  // The main window came back from minimized.
  virtual void windowDidDeminiaturize() = 0;
  // The main window took the focus.
  virtual void windowDidBecomeKey() = 0;
  // The application became the active one.
  virtual void applicationDidBecomeActive() = 0;
  // The application stopped being the active one.
  virtual void applicationDidResignActive() = 0;
  // The quit paths' controller (made after the owners).
  virtual TerminationController& termination() = 0;

 protected:
  DelegateOperations() = default;
  DelegateOperations(const DelegateOperations&) = default;
  DelegateOperations& operator=(const DelegateOperations&) = default;
};

}  // namespace norvale
