#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/folders/navigation/FolderNavigationRoute.h"

namespace norvale {

class AccountFlows;
class ChatFlows;
class FolderFlows;
class FolderOperationArbiter;
class HomeFlows;
class MainWindow;
class MeetingActivityFlows;
class NoteDocumentFlows;
class NoteEditorHost;
class RecipeFlows;
class RecordingFlows;
class SettingsFlows;
class ShellCommand;
class ShellHost;
class SummaryFlows;
class TaskScope;
struct AccountState;
struct AppServices;
struct ChatState;
struct FolderState;
struct HomeState;
struct NoteState;
struct RecipeState;

// What the folders owners (the folders screen, its files, the folder tree
// and its popup) need of the rest of the application: the folders' own
// state, read-only views of the session, the note and the screens that may
// stand in the way, the moves of an entry (screen, note, request
// generation, shell context), the shell's publication and dispatch, and the
// other features' flows.
//
// Main thread only. The composition root implements it over the delegate;
// an implementation lives as long as the owner it was handed to, and the
// weak pointer it gives turns null when it goes.
class FolderEnvironment {
 public:
  virtual ~FolderEnvironment() = default;

  virtual WeakPtr<FolderEnvironment> weakPtr() = 0;
  virtual AppServices& services() = 0;
  virtual TaskScope& tasks() = 0;
  // The one queue of folder-related service operations.
  virtual FolderOperationArbiter& folderOperations() = 0;

  // The folders' own state.
  virtual FolderState& folders() = 0;

  // The session and the note.
  virtual const AccountState& account() const = 0;
  virtual bool sessionUsable() const = 0;
  virtual const NoteState& note() const = 0;
  virtual void setNoteStatus(std::string status) = 0;
  virtual void setNoteKindSegment(int segment) = 0;
  // The text of the note screen's meeting field.
  virtual void setNoteMeetingInput(const std::string& meeting) = 0;
  // The note screen lets go of its note.
  virtual void forgetOpenNote() = 0;
  // Abandons every note load in flight.
  virtual void advanceRequestGeneration() = 0;

  // What may stand in the way of a move.
  virtual ShellScreen shellScreen() const = 0;
  virtual void setShellScreen(ShellScreen screen) = 0;
  virtual bool settingsOpen() const = 0;
  virtual bool modalSurfaceUp() const = 0;
  virtual bool auxiliaryPanelUp() const = 0;
  virtual bool terminating() const = 0;
  virtual bool audioCaptureRequiresEnd() = 0;
  virtual const RecipeState& recipes() const = 0;
  virtual const ChatState& chat() const = 0;
  virtual const HomeState& home() const = 0;

  // The main window and its pages.
  virtual MainWindow* mainWindow() const = 0;
  virtual ShellHost* shell() const = 0;
  virtual std::uint64_t shellSerial() const = 0;
  virtual bool shellOperational() const = 0;
  virtual NoteEditorHost* editor() const = 0;
  virtual bool documentTransitionRunning() const = 0;

  // The shell's context and page.
  virtual std::int64_t shellContextEpoch() const = 0;
  virtual void advanceShellContextEpoch() = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;
  virtual void dispatchShell(const ShellCommand& command, bool folderNavigationPopupOnly) = 0;
  virtual void closeAuxiliaryPresentationOnly() = 0;
  // The search screen again, with the inputs `search` holds.
  virtual void returnToSearch(const FolderNavigationRoute::Search& search) = 0;

  // The other features, by their flows.
  virtual FolderFlows& folderFlows() = 0;
  virtual AccountFlows& accountFlows() = 0;
  virtual std::shared_ptr<NoteDocumentFlows> noteDocuments() = 0;
  virtual RecordingFlows& recordingFlows() = 0;
  virtual SummaryFlows& summaries() = 0;
  virtual RecipeFlows& recipeFlows() = 0;
  virtual MeetingActivityFlows& meetingActivity() = 0;
  virtual SettingsFlows& settingsFlows() = 0;
  virtual ChatFlows& chatFlows() = 0;
  virtual HomeFlows& homeFlows() = 0;
};

}  // namespace norvale
