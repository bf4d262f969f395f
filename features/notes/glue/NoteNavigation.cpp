/*
 * Turns the meeting id in the input field, a kind switch or a retry into a spawned load, and runs
 * the creation of a new note. Opening, switching and creating first offer themselves to the
 * environment's template navigation, which may defer them and replay them later, and then ask for
 * the discard confirmation. openConfirmed() advances the request generation, revokes the editor,
 * shows the page at once and spawns a load carrying that generation, so that late steps can tell
 * whether they still count. The spawned tasks hold the environment weakly and look it up again
 * after waiting.
 */
#include "features/notes/glue/NoteNavigation.h"

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/account/flows/AccountFlows.h"
#include "features/account/rules/OrdinaryNoteEntryOperation.h"
#include "features/notes/document/rules/NoteDisplayTitle.h"
#include "features/notes/document/rules/NoteMetadataPresentation.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/notes/glue/NoteDocumentEnvironment.h"
#include "features/notes/glue/NoteDocumentOwner.h"
#include "features/notes/glue/OrdinaryNoteCreation.h"
#include "features/session/client/APIClient.h"

namespace norvale {

namespace {

// The field without the white space and line breaks around it; a text that
// is not UTF-8 stays as it is and fails the id check that follows.
std::string trimmed(const std::string& text) {
  const std::optional<std::u32string> scalars = unicodeScalars(text);
  if (!scalars) return text;
  return utf8(trimWhiteSpaceAndNewlines(*scalars));
}

// Compares the exact text, so a listed id in capitals does not match the lower-case id that
// openConfirmed() looks for. An item whose id is absent or is not a string does not match either.
bool idEquals(const nlohmann::json& item, const std::string& id) {
  const nlohmann::json* value = member(item, "id");
  return value && value->is_string() && value->get<std::string>() == id;
}

// Loads a note as a task of the application's scope; its outcome is not used.
Task<void> loadIgnoringOutcome(WeakPtr<NoteDocumentEnvironment> weak, std::string id,
                               std::int64_t generation, NoteKind kind, bool implicitHomeEntry,
                               bool showTranscript) {
  if (weak.get() == nullptr) co_return;
  Task<NoteLoadOutcome> load = weak->noteDocuments()->load(
      id, generation, std::string(rawValue(kind)), false, implicitHomeEntry, std::nullopt);
  co_await std::move(load);
  // The environment may have gone, or another note been opened, while the load ran. The pointer is
  // therefore fetched anew, and the transcript is shown only for the same generation, note and
  // screen.
  NoteDocumentEnvironment* self = weak.get();
  if (self == nullptr || !showTranscript) co_return;
  const NoteDocumentFlows& notes = *self->noteDocuments();
  if (notes.noteRequestGeneration() == generation && notes.openNoteID() == id &&
      self->shellScreen() == ShellScreen::note) {
    self->showTranscript(false, nullptr);
  }
}

}  // namespace

NoteNavigation::NoteNavigation(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner)
    : environment_(environment), owner_(owner) {}

void NoteNavigation::openNote() {
  const WeakPtr<NoteDocumentEnvironment> weak = environment_.weakPtr();
  // A deferred opening is replayed from the top, so the discard question below is put at the
  // replay and not now.
  const bool deferred = environment_.deferTemplateNavigation([weak] {
    if (NoteDocumentEnvironment* self = weak.get()) self->noteDocuments()->openNote();
  });
  if (deferred) return;
  if (owner_.confirmDiscard(false)) openConfirmed(false, false, false, std::nullopt);
}

void NoteNavigation::openConfirmed(bool showTranscript, bool fromSearch, bool implicitHomeEntry,
                                   std::optional<nlohmann::json> preview) {
  NoteDocumentEnvironment& d = environment_;
  NoteState& note = owner_.note();
  if (!fromSearch) resetNewNoteSearch();
  const std::string text = note.meetingInput ? trimmed(note.meetingInput->text()) : std::string();
  // White space around the id is tolerated, but the rest must parse as a UUID. On failure the open
  // note, the editor and the generation are left untouched.
  const std::optional<crypto::UUID> uuid = crypto::UUID::parse(text);
  if (!uuid) {
    note.setStatus("有効な会議IDを入力してください");
    owner_.publish();
    return;
  }
  const std::string id = uuid->lowercaseString();
  std::optional<nlohmann::json> shown;
  // A preview serves only when it names the meeting being opened; otherwise the first listed note
  // with that id is taken. With neither, the page opens under its generic title.
  if (preview && idEquals(*preview, id)) {
    shown = std::move(preview);
  } else {
    for (const nlohmann::json& item : d.listedNotes())
      if (idEquals(item, id)) {
        shown = item;
        break;
      }
  }
  // The field gets the lower-case form, which retryNoteLoading() later parses without trimming.
  if (note.meetingInput) note.meetingInput->setText(id);
  d.closeFolderNavigationPopup();
  d.closeChat(false);
  d.closeAuxiliaryPresentationOnly();
  // Must come before the spawn below, which reads note.requestGeneration: a load given the number
  // from before the advance would already count as stale.
  d.advanceRequestGeneration();
  if (NoteEditorHost* editor = owner_.editor()) editor->revoke(EditorRevokeReason::navigated);
  note.open.reset();
  d.accountFlows().setSharingEnabled(false);
  note.setStatus("");
  note.setKind(owner_.chosenKind());
  showNotePage(shown, false);
  d.tasks().spawn(loadIgnoringOutcome(d.weakPtr(), id, note.requestGeneration, note.kind(),
                                      implicitHomeEntry, showTranscript));
}

void NoteNavigation::changeKind() {
  changeKindTo(owner_.note().kindSegment);
}

void NoteNavigation::changeKindTo(int segment) {
  NoteDocumentEnvironment& d = environment_;
  NoteState& note = owner_.note();
  const WeakPtr<NoteDocumentEnvironment> weak = d.weakPtr();
  // The lambda carries the segment itself, because the deferred branch below hands the selector
  // back to the loaded kind before the replay runs.
  const bool deferred = d.deferTemplateNavigation([weak, segment] {
    NoteDocumentEnvironment* self = weak.get();
    if (self == nullptr) return;
    self->noteDocuments()->setNoteKindSegment(segment);
    self->noteDocuments()->changeKind();
  });
  if (deferred || !owner_.confirmDiscard(true)) {
    owner_.showLoadedKind();
    owner_.publish();
    return;
  }
  // The segment changes here but note.kind() does not; the load below gets the chosen kind as an
  // argument.
  note.kindSegment = segment;
  if (const std::optional<std::string> id = owner_.openMeetingID()) {
    if (NoteEditorHost* editor = owner_.editor())
      editor->revoke(EditorRevokeReason::noteKindChanged);
    // The same generation: the reload fence makes an older load stale.
    d.tasks().spawn(
        loadIgnoringOutcome(weak, *id, note.requestGeneration, owner_.chosenKind(), false, false));
    return;
  }
  // With no open note there is nothing to reload in the other kind, so the switch becomes an
  // opening of the meeting named in the field.
  openConfirmed(false, false, false, std::nullopt);
}

// Guards the revoke in retryNoteLoading(), which asks the user nothing: the note screen must be in
// front with no panel, sheet, recipe or template work in progress.
bool NoteNavigation::retryAllowed() {
  NoteDocumentEnvironment& d = environment_;
  if (!d.shellOperational() || d.shellScreen() != ShellScreen::note || d.settingsOpen() ||
      d.terminating() || d.auxiliaryPanelUp() || d.metadataSheetOpen() || d.modalSurfaceUp() ||
      d.documentTransitionRunning() || d.recipePanelOpen() || d.recipeResultOpening() ||
      d.recipeEntryPending() || d.recipeEditorOpen() || d.recipeBusyOpening() ||
      d.templateEditorOpen() || d.templateOpening())
    return false;
  NoteEditorHost* editor = owner_.editor();
  if (editor == nullptr) return false;
  // A bound editor with a draft or a pending chat undo still holds work that a retry would drop.
  // An editor without a binding passes.
  if (editor->binding() && (editor->hasPendingChatUndo() || editor->hasEditorDraft())) return false;
  return d.sessionUsable();
}

void NoteNavigation::retryNoteLoading() {
  if (!retryAllowed()) return;
  NoteDocumentEnvironment& d = environment_;
  NoteState& note = owner_.note();
  const std::optional<crypto::UUID> uuid =
      crypto::UUID::parse(note.meetingInput ? note.meetingInput->text() : std::string());
  if (!uuid) return;
  const std::string id = uuid->lowercaseString();
  // Unlike an opening, a retry keeps the current generation, the open note record and the page; it
  // only revokes the editor, clears the status and loads again.
  const std::int64_t generation = note.requestGeneration;
  const NoteKind kind = owner_.chosenKind();
  if (NoteEditorHost* editor = owner_.editor()) editor->revoke(EditorRevokeReason::navigated);
  note.setStatus("");
  owner_.publish();
  d.tasks().spawn(loadIgnoringOutcome(d.weakPtr(), id, generation, kind, false, false));
}

void NoteNavigation::showNotePage(const std::optional<nlohmann::json>& preview, bool creating) {
  NoteDocumentEnvironment& d = environment_;
  NoteState& note = owner_.note();
  d.closeFolderNavigationPopup();
  d.detachFolderNavigation();
  d.hideFolders();
  if (preview)
    note.setTitle(displayTitle(*preview));
  else
    note.setTitle(creating ? "無題のノート" : "ノート");
  // The caption needs a preview and an existing note. With a preview and creating set, the title
  // still comes from the preview but the button keeps its generic text.
  if (!preview || creating)
    note.setMetadataButtonTitle("日時・参加者");
  else
    note.setMetadataButtonTitle(
        d.noteDateCaption(*preview) + " \u00B7 " +
        NoteMetadataPresentation::attendeesCaption(*preview, d.account().userID()));
  d.setShellScreen(ShellScreen::note);
  owner_.publish();
}

void NoteNavigation::resetNewNoteSearch() {
  environment_.resetSearch();
}

void NoteNavigation::requestGenerationChanged() {
  NoteDocumentEnvironment& d = environment_;
  const std::int64_t generation = owner_.note().requestGeneration;
  if (generation == observedGeneration_) return;
  // Recorded before the early return below, so a change seen while an entry is advancing is not
  // handled again once the advance is over.
  observedGeneration_ = generation;
  // Without a note creation no entry is advancing or pending.
  const std::shared_ptr<OrdinaryNoteCreation> creation = d.noteEntry();
  if (creation && creation->progress().meetingEntryAdvancing) return;
  d.cancelActivityStart();
  if (creation) creation->dropSettledEntry();
}

namespace {

Task<void> runCreation(WeakPtr<NoteDocumentEnvironment> weak, std::weak_ptr<APIClient> weakClient,
                       ActivityOwner owner, std::string title, bool couldReconcile) {
  NoteDocumentEnvironment* d = weak.get();
  std::shared_ptr<APIClient> client = weakClient.lock();
  if (d == nullptr || client == nullptr || !d->noteEntry()) co_return;
  std::shared_ptr<OrdinaryNoteCreation> creation = d->noteEntry();
  // The generation is shared between the progress callback and the check. If it starts at 7 and
  // the creation reports 8, the box holds 8 and the check still passes; when something else then
  // moves the note to 9, the check fails.
  auto box = std::make_shared<std::int64_t>(d->noteDocuments()->noteRequestGeneration());
  auto current = [weak, weakClient, owner, box, creation] {
    NoteDocumentEnvironment* self = weak.get();
    std::shared_ptr<APIClient> alive = weakClient.lock();
    return self != nullptr && alive != nullptr && creation->activityOwnerCurrent(owner, *alive) &&
           self->noteDocuments()->noteRequestGeneration() == *box && !self->settingsOpen();
  };
  // Drops this task's own reference, so that waiting for the creation does not by itself keep the
  // client alive.
  client.reset();
  Task<NoteEntryOutcome> creating = creation->createOrdinaryNote(
      weakClient.lock(), owner, std::move(title),
      [box](std::int64_t generation) { *box = generation; }, current);
  const NoteEntryOutcome outcome = co_await std::move(creating);
  d = weak.get();
  client = weakClient.lock();
  // couldReconcile was read before the creation began. In that case the task ends here and no
  // transcript is started, whatever the outcome.
  if (couldReconcile || d == nullptr || client == nullptr) co_return;
  if (outcome.kind != NoteEntryOutcome::Kind::ready || !outcome.receipt ||
      !d->recordingFlowExists())
    co_return;
  const NoteEntryReceipt receipt = *outcome.receipt;
  auto entryCurrent = [weak, weakClient, receipt, creation] {
    NoteDocumentEnvironment* self = weak.get();
    std::shared_ptr<APIClient> alive = weakClient.lock();
    return self != nullptr && alive != nullptr && creation->noteEntryCurrent(receipt, *alive, true);
  };
  if (!entryCurrent()) co_return;
  client.reset();
  Task<bool> admission = creation->waitForActivityAudioAdmission(entryCurrent);
  if (!co_await std::move(admission)) co_return;
  d = weak.get();
  if (d == nullptr || !entryCurrent()) co_return;
  // The entry may have been replaced or used during the wait. It must be the receipt's own
  // operation, delivered, not yet started, of known result and with a meeting id.
  const auto& entry = creation->progress().pendingNoteEntry;
  if (!entry || entry->token() != receipt.operation || !entry->readyDelivered() ||
      entry->startConsumed() || entry->unknown() || !entry->meetingID())
    co_return;
  // Consumed before the transcript is shown, so that a second pass finds startConsumed() true and
  // does not start again.
  entry->consumeStart();
  d->showTranscript(true, entryCurrent);
}

}  // namespace

void NoteNavigation::createNote(bool resetSearchAfterAdmission) {
  NoteDocumentEnvironment& d = environment_;
  const WeakPtr<NoteDocumentEnvironment> weak = d.weakPtr();
  // No chat pane exists in this build, so no chat departure can defer.
  const bool deferred = d.deferTemplateNavigation([weak, resetSearchAfterAdmission] {
    if (NoteDocumentEnvironment* self = weak.get())
      self->noteDocuments()->createNote(resetSearchAfterAdmission);
  });
  if (deferred) return;
  const std::shared_ptr<OrdinaryNoteCreation> creation = d.noteEntry();
  // A running creation ends the call before the user is asked about discarding.
  if ((creation && creation->progress().meetingEntryRunning) || !owner_.confirmDiscard(false))
    return;
  const std::shared_ptr<APIClient> client = d.account().client();
  if (!client || !crypto::UUID::parse(d.account().workspace())) return;
  if (resetSearchAfterAdmission) {
    if (!d.windowActionPolicy().allows(WindowAction::newNote)) return;
    resetNewNoteSearch();
    if (owner_.note().titleInput) owner_.note().titleInput->setText("");
  }
  d.cancelActivityStart();
  // The identity is taken now, before the task runs, so a change of client, user or workspace in
  // the meantime can be noticed by the checks in runCreation().
  const ActivityOwner owner{client->serial(), client->native().lifetimeIdentity(),
                            d.account().userID(), d.account().workspace()};
  // When the search was reset above, the title field has just been cleared too, so an earlier
  // title does not pass to the new note.
  std::string title = owner_.note().titleInput ? owner_.note().titleInput->text() : std::string();
  d.tasks().spawn(runCreation(weak, client, owner, std::move(title),
                              creation && creation->progress().pendingNoteCanReconcile));
}

}  // namespace norvale
