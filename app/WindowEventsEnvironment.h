#pragma once

#include <cstdint>
#include <memory>

#include "app/lifecycle/TerminationController.h"
#include "base/check/WeakPtr.h"
#include "features/calendar/flows/ShellWindowActionPolicy.h"

namespace norvale {

class AccountFlows;
class ApplicationControl;
class CalendarFlows;
class Executor;
class HomeFlows;
class MainWindow;
class NoteDocumentFlows;
class NoteEditorHost;
class RecordingFlows;
class SettingsFlows;
class SummaryFlows;
struct ChatState;

// What the main window's and the application's life events need of the rest
// of the application: the window, its editor and covers, the delegate's
// handling of each event, what may hold a close up, the few resets of a
// really closed window and the owners that take part in them.
//
// Main thread only. The composition root implements it over the delegate;
// the weak pointer it gives turns null when it goes.
class WindowEventsEnvironment {
 public:
  virtual ~WindowEventsEnvironment() = default;

  virtual WeakPtr<WindowEventsEnvironment> weakPtr() = 0;
  virtual Executor& mainExecutor() = 0;
  virtual ApplicationControl& application() = 0;
  virtual MainWindow* mainWindow() const = 0;
  virtual NoteEditorHost* editor() const = 0;

  // The delegate's handling of each event.
  virtual bool windowShouldClose(std::uint64_t window) = 0;
  virtual void windowDidResize() = 0;
  virtual void windowDidMiniaturize() = 0;
  virtual void windowDidDeminiaturize() = 0;
  virtual void windowDidBecomeKey() = 0;
  virtual void applicationDidBecomeActive() = 0;
  virtual void applicationDidResignActive() = 0;

  // What may hold a close up.
  virtual const ChatState& chat() const = 0;
  virtual bool terminating() const = 0;
  virtual bool settingsOpen() const = 0;
  virtual bool audioCaptureRequiresEnd() = 0;
  virtual ShellWindowActionPolicy windowActionPolicy() = 0;
  virtual void requestQuit(QuitSource source) = 0;

  // A really closed window: the launch sheet and cover, the sign-in under
  // way, the note and the mission control monitor let go.
  virtual void forgetLaunchSheet() = 0;
  virtual bool workspaceSignInRunning() const = 0;
  virtual void advanceRequestGeneration() = 0;
  virtual void forgetOpenNote() = 0;
  virtual void stopMissionControlMonitor() = 0;

  // The owners that take part.
  virtual AccountFlows& accountFlows() = 0;
  virtual CalendarFlows& calendar() = 0;
  virtual HomeFlows& homeFlows() = 0;
  virtual std::shared_ptr<NoteDocumentFlows> noteDocuments() = 0;
  virtual RecordingFlows& recordingFlows() = 0;
  virtual SettingsFlows& settingsFlows() = 0;
  virtual SummaryFlows& summaries() = 0;
};

}  // namespace norvale
