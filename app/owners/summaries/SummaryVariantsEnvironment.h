#pragma once

#include <memory>

#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "base/async/TaskScope.h"
#include "base/bridge/ShellCommand.h"
#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/account/flows/AccountState.h"
#include "features/notes/flows/NoteState.h"
#include "features/recording/flows/RecordingState.h"
#include "features/settings/flows/SettingsState.h"

namespace norvale {

class Executor;
class FolderFlows;
class MeetingActivityFlows;
class ModalRegistry;
class NoteDocumentFlows;
class RecordingFlows;
class SettingsFlows;

// What the summary variants' glue (the variant menu and the switch between
// summaries) needs of the application, and nothing more: the open note and
// its editor, the recording's summary operation it marks, the screens it
// checks before it opens the menu, the owners it hands work to, and the
// shell dispatch and publication. The composition root implements it over
// the application delegate.
//
// Main thread only. Callbacks that may outlive the summary owner capture
// weakPtr(), which turns null once the application is going away.
class SummaryVariantsEnvironment {
 public:
  virtual ~SummaryVariantsEnvironment() = default;

  // --- state the summary glue reads and writes ---
  virtual NoteState& note() = 0;
  virtual RecordingState& recording() = 0;
  // --- state it only reads ---
  virtual const WindowState& windows() const = 0;
  virtual const AccountState& account() const = 0;
  virtual const LaunchState& launch() const = 0;
  virtual const SettingsState& settings() const = 0;
  virtual ShellScreen shellScreen() const = 0;
  virtual bool modalSurfaceUp() const = 0;
  virtual bool audioCaptureRequiresEnd() = 0;

  // --- the owners it hands work to ---
  virtual RecordingFlows& recordingFlows() = 0;
  virtual MeetingActivityFlows& meetingActivity() = 0;
  virtual FolderFlows& folderFlows() = 0;
  virtual std::shared_ptr<NoteDocumentFlows> noteDocuments() = 0;
  virtual SettingsFlows& settingsFlows() = 0;

  // --- the application's services and task scope ---
  // The main thread's executor.
  virtual Executor& mainExecutor() = 0;
  // The application's modal windows and sheets.
  virtual ModalRegistry& modals() = 0;
  virtual TaskScope& tasks() = 0;

  // --- application steps ---
  // A command of the variant menu that is not the menu's own, handled as
  // if the shell page had sent it.
  virtual void dispatchShell(const ShellCommand& command, bool folderNavigationPopupOnly) = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;

  virtual WeakPtr<SummaryVariantsEnvironment> weakPtr() const = 0;
};

}  // namespace norvale
