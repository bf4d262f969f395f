#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/async/TaskScope.h"
#include "base/bridge/ShellCommand.h"
#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/session/rules/SignedInScope.h"
#include "features/summaries/rules/SummaryGenerationSlot.h"
#include "features/summaries/rules/SummaryTemplateChoice.h"

namespace norvale {

class APIClient;
class Executor;
class MainWindow;
class ModalRegistry;
class NoteDocumentFlows;
class NoteEditorHost;
class ShellHost;

// What the summary variants' glue (the variant menu and the switch between
// summaries) needs of the application, and nothing more: the open note and
// its editor, the recording's summary operation it marks and the summary
// generation its menu shows, the session and the screens it checks before
// it opens the menu, the steps it asks of other features, and the shell
// dispatch and publication. The features that build on the summaries (the
// recording, the account, folders, meetings and settings) are reached only
// through members here, never by their headers. The composition root implements it over the
// application delegate.
//
// Main thread only. Callbacks that may outlive the summary owner capture
// weakPtr(), which turns null once the application is going away.
class SummaryVariantsEnvironment {
 public:
  virtual ~SummaryVariantsEnvironment() = default;

  // What the note's recording coordinator says of its summary generation.
  struct RecordingSummary {
    // An end-of-recording summary is stored to be applied.
    bool endApplyIntentStored = false;
    // The template a generation asked for and has not started yet.
    std::optional<std::string> pendingTemplateID;
    SummaryGenerationSlot generation;
    // Whether a saved summary exists; none until the coordinator knows.
    std::optional<bool> savedSummaryAvailable;
  };

  // --- state the summary glue reads and writes ---
  // The recording's summary operation slot, which the switch shares with
  // the end-of-recording summary so that only one of them runs: the id of
  // the one that holds it. An operation gives back only its own hold.
  virtual std::optional<std::string> summaryOperation() const = 0;
  virtual void beginSummaryOperation(std::string id) = 0;
  virtual void endSummaryOperation(const std::string& id) = 0;
  // --- the signed-in session ---
  // The account's client; none while signed out.
  virtual std::shared_ptr<APIClient> client() const = 0;
  // The scope the account is signed in to now, and the checks that tell
  // later whether work captured under one still counts: the same sign-in,
  // or the same client, session lifetime, workspace and user.
  virtual SignedInScope signedInScope() const = 0;
  virtual bool stillSignedInAs(const SignedInScope& scope) const = 0;
  virtual bool stillIn(const SignedInScope& scope) const = 0;

  // --- state it only reads ---
  virtual ShellScreen shellScreen() const = 0;
  virtual bool settingsOpen() const = 0;
  // The meeting metadata sheet is shown.
  virtual bool metadataSheetOpen() = 0;
  virtual bool modalSurfaceUp() const = 0;
  virtual bool audioCaptureRequiresEnd() = 0;
  // The open note is a managed meeting whose rights grant transcript and
  // raw reading and note editing.
  virtual bool openNoteGrantsSummaryVariants() const = 0;
  // The main window and its pages (none before they are made); the shell
  // page exists with a working renderer; a transition keeps the web
  // documents inert; the auxiliary panel is over the window.
  virtual MainWindow* mainWindow() const = 0;
  virtual ShellHost* shell() const = 0;
  virtual NoteEditorHost* editor() const = 0;
  virtual bool shellOperational() const = 0;
  virtual bool documentTransitionRunning() const = 0;
  virtual bool auxiliaryPanelUp() const = 0;
  // The shell context's epoch, which an opening of the menu keeps.
  virtual std::int64_t shellContextEpoch() const = 0;

  // --- the recording's summary generation ---
  // None without the note's recording coordinator (it exists only once the
  // recording panel was opened).
  virtual std::optional<RecordingSummary> recordingSummary() const = 0;
  // Tells the coordinator, if there is one, what the variants say of a
  // transcript and of an active summary.
  virtual void updateRecordingSummaryAvailability(std::optional<bool> hasTranscript,
                                                  bool activeSummary) = 0;
  // The identity of the recording panel shown; 0 without one.
  virtual std::uint64_t recordingPanelIdentity() = 0;
  // Generates the note's summary from its current input with `choice`.
  virtual void generateNoteFromCurrentInput(const std::optional<SummaryTemplateChoice>& choice) = 0;

  // --- what it asks of the features it hands work to ---
  virtual std::shared_ptr<NoteDocumentFlows> noteDocuments() = 0;
  // The settings' document modality is computed again before the switch
  // lets the pages go.
  virtual void synchronizeDocumentModality() = 0;
  // The folder navigation popup closes before the menu opens over the page.
  virtual void closeFolderNavigationPopup() = 0;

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
