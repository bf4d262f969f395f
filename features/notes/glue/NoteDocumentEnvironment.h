#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/account/flows/AccountSession.h"
#include "features/calendar/flows/ShellWindowActionPolicy.h"
#include "features/notes/editor/rules/NoteTitleAutosave.h"
#include "features/notes/flows/NoteAdoption.h"

namespace norvale {

class AccountFlows;
class AlertPresenter;
class Executor;
class HTTPTransport;
class MainWindow;
class NativeLaunchConfiguration;
class NoteDocumentFlows;
class NoteEditorHost;
class OrdinaryNoteCreation;

// What the note documents' glue (the document owner and the ordinary note
// entry) needs of the application, and nothing more: the note's own state,
// the session it works in, the facts of the launch and the main window it
// checks, the services it calls, what it asks of the other features before
// it disturbs a screen and the steps it hands them, and the few application
// steps it asks for. The composition root implements it over the
// application delegate.
//
// Main thread only. Callbacks that may outlive the glue capture weakPtr(),
// which turns null once the application is going away.
class NoteDocumentEnvironment {
 public:
  virtual ~NoteDocumentEnvironment() = default;

  // --- state it only reads ---
  // The session the note documents work under.
  virtual AccountSession account() const = 0;
  // The meeting whose sharing panel is open; none while none is.
  virtual std::optional<std::string> sharingMeetingID() const = 0;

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

  // --- the features it hands work to ---
  // Every feature above the notes is reached through a member here, never
  // by its headers: those features show notes and include them.
  //
  // The application's note documents (this glue's own owner, or whatever
  // stands in for it); none before they are made.
  virtual NoteDocumentFlows* noteDocuments() = 0;
  // The meeting activity's ordinary note entry; none until it is made.
  virtual std::shared_ptr<OrdinaryNoteCreation> noteEntry() = 0;
  virtual AccountFlows& accountFlows() = 0;

  // The home list: its rows as shown, whether a read runs and when the last
  // one started; its reads (recheck: not shown busy, rows read as shown
  // change nothing).
  virtual const std::vector<nlohmann::json>& listedNotes() const = 0;
  virtual bool homeListBusy() const = 0;
  virtual std::optional<std::chrono::nanoseconds> lastHomeListRefresh() const = 0;
  virtual void refreshHomeList() = 0;
  virtual void recheckHomeList() = 0;
  // A renamed note's `record` replaces its row in the home lists, and the
  // list is read again (the running read dropped) so it shows what the
  // service holds now.
  virtual void showRenamedNote(const nlohmann::json& record) = 0;
  // Empties the home list as a denied home would, keeping its view.
  virtual void clearHomeListDenied() = 0;
  // The home's note folder and trash panels, which a departure may not
  // leave; told when one held a departure back.
  virtual bool noteFolderOpening() const = 0;
  virtual bool noteFolderPanelOpen() = 0;
  virtual void noteFolderDepartureBlocked() = 0;
  virtual bool trashPanelOpen() = 0;
  virtual void noteTrashDepartureBlocked() = 0;
  // The caption of a note's date in the home list's words.
  virtual std::string noteDateCaption(const nlohmann::json& meeting) const = 0;

  // The chat and the note rewrite it drives.
  virtual void closeChat(bool forget) = 0;
  virtual void forgetChatResumes() = 0;
  virtual bool chatCoordinatorPresent() = 0;
  virtual void bindNoteRewriteToCurrentChat() = 0;
  virtual void closeNoteRewriteReview() = 0;

  // The folders screen and its navigation popup.
  virtual bool folderEntryPending() const = 0;
  virtual bool foldersPresent() = 0;
  virtual bool foldersCanLeave() = 0;
  // False when the pending folder change could not be given up.
  virtual bool abandonPendingFolderChange() = 0;
  virtual void foldersDepartureBlocked() = 0;
  virtual void closeFolderNavigationPopup() = 0;
  virtual void detachFolderNavigation() = 0;
  virtual void hideFolders() = 0;

  // The meeting activity's sheet and start.
  virtual bool metadataSheetOpen() = 0;
  virtual void closeMetadataSheet() = 0;
  virtual void cancelActivityStart() = 0;

  // The recording of the open note: its flow, coordinator and panel, the
  // transcript correction's draft and a capture control whose outcome is
  // not known yet; the summary a recording ends with.
  virtual bool recordingFlowExists() = 0;
  virtual bool recordingCoordinatorExists() = 0;
  virtual bool recordingPanelShown() = 0;
  virtual bool transcriptDraft() = 0;
  virtual bool captureControlPending() = 0;
  virtual bool endSummaryRunning() const = 0;
  virtual void closeAudio() = 0;
  virtual void bringRecordingPanelToFront() = 0;
  virtual void republishRecordingFlow() = 0;
  virtual void rawInputProjected(bool meaningful) = 0;
  virtual void noteAdopted(const NoteAdoption& adoption) = 0;
  virtual Task<void> checkRecordingAccessAfterShellFailure() = 0;
  // Opens or raises the recording panel on its transcript; with
  // `startRecording` a recording starts there while `isCurrent` holds.
  virtual void showTranscript(bool startRecording, std::function<bool()> isCurrent) = 0;
  // The recording panel's rights a meeting record grants: whether
  // `after` lacks one `before` had (the panel then closes), and whether
  // `record` lets a recording start on a note made for it (raw, edit and
  // manage).
  virtual bool losesRecordingRights(const nlohmann::json& before,
                                    const nlohmann::json& after) const = 0;
  virtual bool recordingMayStart(const nlohmann::json& record) const = 0;
  virtual void refreshSummaryVariants(bool replaceInFlight) = 0;

  // The recipes and the summary template editor.
  virtual bool recipePanelOpen() = 0;
  virtual bool recipeEditorOpen() = 0;
  virtual bool recipeBusyOpening() = 0;
  virtual bool recipeResultOpening() const = 0;
  virtual bool recipeEntryPending() const = 0;
  virtual bool templateEditorOpen() = 0;
  virtual bool templateOpening() = 0;
  // The template editor takes `navigation` to run once it is left (false:
  // nothing to leave).
  virtual bool deferTemplateNavigation(std::function<void()> navigation) = 0;

  // The settings screen is open.
  virtual bool settingsOpen() const = 0;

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
