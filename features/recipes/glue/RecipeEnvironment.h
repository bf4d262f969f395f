#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/account/flows/AccountSession.h"

namespace norvale {

class AlertPresenter;
class ChatPresenter;
class DesktopSettings;
class Executor;
class FolderFlows;
class GenericPasswordStore;
class HomeFlows;
class NoteDocumentFlows;
class NoteEditorHost;
class RecipeFlows;
class ShellHost;
class WebViewFactory;
enum class NoteKind;
enum class SealedDraftWriteStage;
struct ChatPanePlatform;
struct RecipeEditorPlatform;

// What the recipes owner and its editing glue need of the rest of the
// application: the recipes' own state, read-only views of the session, the
// open note and the home list, the moves of an entry and of a return to a note
// (screen, note inputs, request generation, the folders' entry ticket), the
// shell's publication and the other features' flows.
//
// Main thread only. The composition root implements it over the delegate;
// an implementation lives as long as the owner it was handed to, and the
// weak pointer it gives turns null when it goes.
class RecipeEnvironment {
 public:
  virtual ~RecipeEnvironment() = default;

  virtual WeakPtr<RecipeEnvironment> weakPtr() = 0;
  // --- the application's services ---
  virtual Executor& main() = 0;
  virtual WebViewFactory& webViews() = 0;
  virtual AlertPresenter& alerts() = 0;
  virtual DesktopSettings& desktop() = 0;
  // The chat pane's platform side; none: no chat pane is offered.
  virtual std::shared_ptr<ChatPanePlatform> chatPanes() = 0;
  // The recipe editor pane's platform side; none: recipes cannot be edited.
  virtual std::shared_ptr<RecipeEditorPlatform> recipeEditor() = 0;
  // The installed developer build's checkout when this is a local-mode
  // launch of it; none otherwise.
  virtual std::optional<std::filesystem::path> developerCheckout() = 0;
  // The secret store of the sealed drafts' keys; none without one.
  virtual std::shared_ptr<GenericPasswordStore> draftKeychain() = 0;
  // Fails a sealed draft write at a stage, for tests; empty otherwise.
  virtual std::function<void(SealedDraftWriteStage)> draftWriteFault() = 0;

  // The session, the note and the home list.
  virtual AccountSession account() const = 0;
  virtual bool sessionUsable() const = 0;
  // The note loads' generation: a change abandons every load begun before.
  virtual std::int64_t requestGeneration() const = 0;
  // The note screen's open note and its kind shown.
  virtual std::optional<std::string> openNoteID() const = 0;
  virtual NoteKind openNoteKind() const = 0;
  virtual void setNoteStatus(std::string status) = 0;
  virtual void setNoteKindSegment(int segment) = 0;
  // The text of the note screen's meeting field.
  virtual void setNoteMeetingInput(const std::string& meeting) = 0;
  // The note screen lets go of its note.
  virtual void forgetOpenNote() = 0;
  // The note screen's title, metadata button and meeting field as they are
  // without a note.
  virtual void resetNoteHeader() = 0;
  // Abandons every note load in flight.
  virtual void advanceRequestGeneration() = 0;
  // The home list's view ("ALL", "MINE", "SHARED" or "TRASH").
  virtual std::string homeListView() const = 0;
  // The search inputs back to their starting values.
  virtual void resetSearch() = 0;

  // The folders' entry under way, by its ticket.
  virtual const std::optional<std::string>& folderEntryPending() const = 0;
  virtual void setFolderEntryPending(std::optional<std::string> ticket) = 0;

  // What may stand in the way of a move.
  virtual ShellScreen shellScreen() const = 0;
  virtual void setShellScreen(ShellScreen screen) = 0;
  virtual bool settingsOpen() const = 0;
  virtual bool modalSurfaceUp() const = 0;
  virtual bool auxiliaryPanelUp() const = 0;
  virtual bool terminating() const = 0;

  // The main window's pages. The shell page is compared (the same page as
  // when work began), never reached: what the recipes ask of it is below.
  virtual ShellHost* shell() const = 0;
  virtual std::uint64_t shellSerial() const = 0;
  virtual bool shellOperational() const = 0;
  // The shell page's documents go inert (or live again); `answer` hears
  // whether the page acknowledged it, false at once without a page.
  virtual void setDocumentModality(bool inert, std::function<void(bool)> answer) = 0;
  virtual void focusShellHome() = 0;
  virtual void focusRecipeResult() = 0;
  virtual void focusRecipeEditor(std::int64_t contextEpoch, std::int64_t recipeEpoch) = 0;
  virtual NoteEditorHost* editor() const = 0;

  // The shell's context and page.
  virtual std::int64_t shellContextEpoch() const = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;
  // Holds the shell's projection back (or lets it go again); answers
  // whether it was held before.
  virtual bool suppressShellProjection(bool suppressed) = 0;
  virtual void closeAuxiliaryPresentationOnly() = 0;

  // What the recipes ask of features they do not otherwise reach: the
  // note sharing turned off while the recipes show, the calendar refreshed
  // when the full list shows, whether the meeting's metadata sheet is open,
  // and the documents' modality set again from the application's state.
  virtual void disableSharing() = 0;
  virtual void refreshCalendarIfDue() = 0;
  virtual bool metadataSheetOpen() = 0;
  virtual void synchronizeDocumentModality() = 0;

  // The other features, by their flows.
  virtual FolderFlows& folderFlows() = 0;
  virtual HomeFlows& homeFlows() = 0;
  // The chat's presenter when the chat owner is the application's own (it
  // serves the folder chat's recipe return); none otherwise.
  virtual ChatPresenter* chatPresenter() = 0;
  virtual std::shared_ptr<NoteDocumentFlows> noteDocuments() = 0;
  virtual RecipeFlows& recipeFlows() = 0;
};

}  // namespace norvale
