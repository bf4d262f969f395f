#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/account/flows/AccountSession.h"
#include "features/folders/navigation/FolderNavigationRoute.h"

namespace norvale {

class AccountFlows;
class AlertPresenter;
class Executor;
class FolderEntryChat;
class FolderFlows;
class FolderOperationArbiter;
class MainWindow;
class MeetingActivityFlows;
class ModalRegistry;
class NoteDocumentFlows;
class NoteEditorHost;
class SettingsFlows;
class ShellCommand;
class TaskScope;
struct FolderFilesPlatform;
struct UIRect;

// What the folders owners (the folders screen, its files, the folder tree
// and its popup) need of the rest of the application, and nothing more:
// read-only views of the session, the note and the screens that may stand
// in the way, the moves of an entry (screen, note, request generation, shell
// context), the main shell page, its publication and dispatch, the few
// questions and moves of the home screen, the chat, the recipes and the
// recording, and the flows of the features that do not reach the folders
// themselves. The folders' own state is the owner's.
//
// Main thread only. The composition root implements it over the delegate;
// an implementation lives as long as the owner it was handed to, and the
// weak pointer it gives turns null when it goes.
class FolderEnvironment {
 public:
  virtual ~FolderEnvironment() = default;

  virtual WeakPtr<FolderEnvironment> weakPtr() = 0;
  // The main loop's executor and its clock.
  virtual Executor& executor() = 0;
  virtual TaskScope& tasks() = 0;
  // The platform: the modal windows up (watched to wake the queue below),
  // the alerts it asks with, and the folder documents' file dialogs (none:
  // files can be neither added nor saved).
  virtual ModalRegistry& modals() = 0;
  virtual AlertPresenter& alerts() = 0;
  virtual std::shared_ptr<FolderFilesPlatform> folderFilesPlatform() = 0;
  // The one queue of folder-related service operations.
  virtual FolderOperationArbiter& folderOperations() = 0;

  // The session and the note.
  virtual AccountSession account() const = 0;
  virtual bool sessionUsable() const = 0;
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
  // A recipe's panel, result, editor or template editor is opening or
  // open; the chat over the selected notes is entering, shown or returning.
  virtual bool recipeSurfaceUp() = 0;
  virtual bool selectedChatUp() const = 0;
  // The recording's audio panel or the summary variants' menu is up; the
  // summary a recording ended with is being made; a transcript draft of the
  // running recording or an audio panel other than the recording's details
  // keeps a folder's deletion out; the audio panel closes.
  virtual bool audioPanelUp() = 0;
  virtual bool summaryMenuShown() const = 0;
  virtual bool endSummaryRunning() const = 0;
  virtual bool recordingHoldsDeletion() = 0;
  virtual void closeAudio() = 0;

  // The main window and its pages.
  virtual MainWindow* mainWindow() const = 0;
  // The main shell page: whether there is one, the state last projected
  // into it (null: none yet), whether its page stopped or finished loading,
  // where the opener of a popup lies in it (none: not shown), and the focus
  // given back to a closed popup's opener while `current` holds, or to the
  // home screen. Without a page they answer no and do nothing.
  virtual bool shellPresent() const = 0;
  virtual const nlohmann::json* shellProjection() const = 0;
  virtual bool shellStopped() const = 0;
  virtual bool shellLoaded() const = 0;
  virtual void folderNavigationAnchor(const std::string& openToken, std::int64_t context,
                                      std::int64_t popupRevision,
                                      std::function<void(std::optional<UIRect>)> completion) = 0;
  virtual void restoreNavigationOpener(const std::string& openToken, std::int64_t context,
                                       std::int64_t popupRevision,
                                       std::function<bool()> current) = 0;
  virtual void focusHome() = 0;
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

  // The home screen: the list's view (ALL, MINE, SHARED or TRASH) and the
  // search's committed inputs, the list again, a view of it.
  virtual std::string homeView() const = 0;
  virtual FolderNavigationRoute::Search searchShown() const = 0;
  virtual void goHome() = 0;
  virtual void selectHomeView(const std::string& view) = 0;

  // The chat beside the screens: closes the one shown, keeping its
  // conversation; the own-notes chat or the selected-notes chat keeps a move
  // back until it let go, and `resume` (`navigation`) then makes it again
  // (true: kept); a return out of the inline folder or own-notes chat hands
  // over its draft first and then runs `commit`, true only when that landed;
  // the folder chat hears whether the open folder has sources to ask about
  // (none: not known yet).
  virtual void closeChat() = 0;
  // The chat shown now (the note's or the home's, or none), as a switch into
  // the folders hands it over.
  virtual std::shared_ptr<const FolderEntryChat> entryChat() = 0;
  virtual bool deferMineChatDeparture(std::function<void()> resume) = 0;
  virtual bool deferSelectedChatNavigation(std::function<void()> navigation) = 0;
  virtual Task<bool> settleFolderChatReturn(std::function<bool()> isCurrent,
                                            std::function<bool()> commit) = 0;
  virtual void setFolderChatReadiness(std::optional<bool> ready) = 0;
  // The folder chat is the chat shown; a chat is up that is answering,
  // sending or attaching and may not be left now.
  virtual bool folderChatShown() const = 0;
  virtual bool chatBusy() = 0;

  // The recipes screen: shown, hidden behind the screen entered from it, left
  // for its list of every recipe (`afterList` once there), or left with a
  // template editor's exit first (true: `resume` runs once it closed).
  // `departRecipes` takes the recipes' own order of checks for a move out of
  // their screen: an open result keeps the move out rather than being closed
  // for it, and `confirmDiscard` (which may ask) runs between two
  // `isCurrent` checks; true when the move may go on. After such a discard
  // question, the shell context epoch the move holds from `before`
  // (`showedDiscardAlert`: the question was asked), none when
  // `ownerCurrent` is false or the epoch moved otherwise.
  virtual void openRecipes() = 0;
  virtual void hideRecipes() = 0;
  virtual void leaveRecipesToList(std::function<void()> afterList) = 0;
  virtual bool deferTemplateNavigation(std::function<void()> resume) = 0;
  virtual bool departRecipes(std::function<bool()> isCurrent,
                             std::function<bool()> confirmDiscard) = 0;
  virtual std::optional<std::int64_t> recipeDepartureContext(std::int64_t before,
                                                             bool showedDiscardAlert,
                                                             bool ownerCurrent) const = 0;

  // The features that never reach the folders, by their flows.
  virtual FolderFlows& folderFlows() = 0;
  virtual AccountFlows& accountFlows() = 0;
  virtual std::shared_ptr<NoteDocumentFlows> noteDocuments() = 0;
  virtual MeetingActivityFlows& meetingActivity() = 0;
  virtual SettingsFlows& settingsFlows() = 0;
};

}  // namespace norvale
