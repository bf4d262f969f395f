#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "base/async/TaskScope.h"
#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/account/flows/AccountState.h"
#include "features/calendar/flows/ShellWindowActionPolicy.h"
#include "features/folders/flows/FolderState.h"
#include "features/home/flows/HomeState.h"
#include "features/meetings/flows/ActivityState.h"
#include "features/notes/editor/rules/NoteTitleAutosave.h"
#include "features/notes/flows/NoteState.h"
#include "features/recipes/flows/RecipeState.h"
#include "features/recording/flows/RecordingState.h"
#include "features/settings/flows/SettingsState.h"
#include "features/sharing/flows/SharingState.h"

namespace norvale {

class AccountFlows;
class AlertPresenter;
class ChatFlows;
class Executor;
class FolderFlows;
class HTTPTransport;
class HomeFlows;
class MainWindow;
class MeetingActivityFlows;
class NativeLaunchConfiguration;
class NoteDocumentFlows;
class NoteEditorHost;
class OrdinaryNoteCreation;
class RecipeFlows;
class RecordingFlows;
class SummaryFlows;

// What the note documents' glue (the document owner and the ordinary note
// entry) needs of the application, and nothing more: the note's own state,
// the session it works in, the facts of the launch and the main window it
// checks, the services it calls, the other features' state it reads before
// it disturbs a screen, the features it hands work to (by their flows), and
// the few application steps it asks for. The composition root implements it
// over the application delegate.
//
// Main thread only. Callbacks that may outlive the glue capture weakPtr(),
// which turns null once the application is going away.
class NoteDocumentEnvironment {
 public:
  virtual ~NoteDocumentEnvironment() = default;

  // --- state the note glue reads and writes ---
  virtual NoteState& note() = 0;
  virtual AccountState& account() = 0;
  virtual HomeState& home() = 0;
  virtual ActivityState& activity() = 0;
  // --- state it only reads ---
  virtual const SettingsState& settings() const = 0;
  virtual const RecordingState& recording() const = 0;
  virtual const SharingState& sharing() const = 0;
  virtual const RecipeState& recipes() const = 0;
  virtual const FolderState& folders() const = 0;

  // --- the launch ---
  // The application's teardown began; it never ends.
  virtual bool terminating() const = 0;
  // The installation's launch configuration (none when there is none).
  virtual const std::optional<NativeLaunchConfiguration>& launchConfiguration() const = 0;

  // --- the main window ---
  // None before the window is made.
  virtual MainWindow* mainWindow() const = 0;
  // The shell page exists with a working renderer.
  virtual bool shellOperational() const = 0;
  // While set, the shell's state is changed without being projected to its
  // page (a recovery clears several screens as one step).
  virtual void setShellProjectionSuppressed(bool suppressed) = 0;
  // None while no editor host exists.
  virtual NoteEditorHost* editor() const = 0;
  // A sheet or panel window is up over the main window.
  virtual bool auxiliaryPanelUp() const = 0;
  virtual bool documentTransitionRunning() const = 0;

  // --- services and the task scope ---
  // The main thread's executor (its clock and its queue).
  virtual Executor& executor() = 0;
  virtual AlertPresenter& alerts() = 0;
  // A fresh transport for a connection probe.
  virtual std::unique_ptr<HTTPTransport> makeTransport() = 0;
  // Makes the autosave of a note's title; empty where titles are not saved.
  virtual const NoteTitleAutosave::Factory& titleAutosaves() const = 0;
  virtual TaskScope& tasks() = 0;

  // --- the features it hands work to, by their flows ---
  // The application's note documents (this glue's own owner, or whatever
  // stands in for it); none before they are made.
  virtual NoteDocumentFlows* noteDocuments() = 0;
  // The meeting activity's ordinary note entry; none until it is made.
  virtual std::shared_ptr<OrdinaryNoteCreation> noteEntry() = 0;
  virtual AccountFlows& accountFlows() = 0;
  virtual RecordingFlows& recordingFlows() = 0;
  virtual SummaryFlows& summaryFlows() = 0;
  virtual HomeFlows& homeFlows() = 0;
  virtual ChatFlows& chatFlows() = 0;
  virtual FolderFlows& folderFlows() = 0;
  virtual RecipeFlows& recipeFlows() = 0;
  virtual MeetingActivityFlows& meetingActivity() = 0;

  // --- the screen and the session ---
  virtual ShellScreen shellScreen() const = 0;
  virtual void setShellScreen(ShellScreen screen) = 0;
  virtual bool sessionUsable() const = 0;
  virtual bool modalSurfaceUp() const = 0;
  virtual bool audioCaptureRequiresEnd() = 0;
  virtual ShellWindowActionPolicy windowActionPolicy() = 0;

  // --- application steps ---
  virtual void errorStatus(std::exception_ptr error) = 0;
  virtual void closeAuxiliaryPresentationOnly() = 0;
  virtual void advanceRequestGeneration() = 0;
  virtual void advanceShellContextEpoch() = 0;
  virtual void resetSearch() = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;

  virtual WeakPtr<NoteDocumentEnvironment> weakPtr() const = 0;
};

}  // namespace norvale
