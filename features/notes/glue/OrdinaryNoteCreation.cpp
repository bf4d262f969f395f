/*
 * Creates a note on the service, opens it in the editor and reports how far that got.
 * createOrdinaryNote takes over the page, then hands the operation two closures: createNote sends
 * the request, and loadCreated opens the new note and builds the receipt that noteEntryCurrent
 * later compares with the live state. Every suspension can outlast the session, the page or the
 * environment, so the owned and valid checks are repeated after each wait before anything is
 * touched. The outcome decides whether the pending entry in progress_ stays resumable for the next
 * call.
 */
#include "features/notes/glue/OrdinaryNoteCreation.h"

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/account/flows/AccountFlows.h"
#include "features/account/rules/OrdinaryNoteEntryOperation.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/notes/glue/NoteDocumentEnvironment.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionState.h"

namespace norvale {

namespace {

// Shown for createUnknown. The text promises that the operation is kept, which holds because that
// outcome leaves pendingNoteCanReconcile true.
constexpr char kCreateUnknown[] =
    "ノート作成の応答を確認できません。同じ操作を保持しています。「新規ノート」で作成結果を確認して"
    "くだ"
    "さい。（MEETING_INVITATION_NOTE_CREATE_UNKNOWN）";
// Shown when the note was created but could not be opened as expected: loadFailed, changed and
// expired share it. A loadRejected failure shows the service's own error instead.
constexpr char kLoadFailed[] =
    "作成したノートの本文を開けませんでした。録音は開始していません。「新規ノート」で同じノートを開"
    "き直"
    "してください。（MEETING_INVITATION_NOTE_LOAD_FAILED）";

// The entry is still the pending one of its owner and generation.
bool owned(const std::shared_ptr<OrdinaryNoteEntryOperation>& operation, const ActivityOwner& owner,
           std::int64_t generation, const std::weak_ptr<APIClient>& client,
           OrdinaryNoteCreation& creation) {
  // The client is locked only for the length of this check, so an expired session reads as not
  // owned and the check never prolongs its life.
  const OrdinaryNoteEntryProgress& activity = creation.progress();
  std::shared_ptr<APIClient> alive = client.lock();
  return alive && activity.pendingNoteEntry == operation && activity.pendingNoteOwner == owner &&
         activity.pendingNoteGeneration == generation &&
         creation.activityOwnerCurrent(owner, *alive);
}

// Narrower than owned: the request generation must not have moved, settings must be closed and the
// note page showing. An entry can therefore still be owned, and have its result recorded, while it
// may no longer change the screen.
bool valid(NoteDocumentEnvironment& d, const std::shared_ptr<OrdinaryNoteEntryOperation>& operation,
           const ActivityOwner& owner, std::int64_t generation,
           const std::weak_ptr<APIClient>& client, OrdinaryNoteCreation& creation) {
  return owned(operation, owner, generation, client, creation) &&
         d.noteDocuments()->noteRequestGeneration() == generation && !d.settingsOpen() &&
         d.shellScreen() == ShellScreen::note;
}

// Sends the creation request. body and key are taken by value because the coroutine needs its own
// copies while it is suspended. A client that is already gone counts as cancelled before dispatch,
// so no request is left in doubt.
Task<nlohmann::json> createNote(std::weak_ptr<APIClient> weakClient, nlohmann::json body,
                                std::string key, std::function<bool()> validNow,
                                std::function<bool()> current) {
  std::shared_ptr<APIClient> api = weakClient.lock();
  if (!api) throw OrdinaryNoteEntryOperation::CancelledBeforeDispatch();
  Task<nlohmann::json> call =
      api->call("/v1/meetings", "POST", std::move(body), std::move(key), {}, [validNow, current] {
        // Throwing this type, and not a general error, tells the operation that the request was
        // held back, as opposed to sent with its reply lost.
        if (!validNow() || !current()) throw OrdinaryNoteEntryOperation::CancelledBeforeDispatch();
      });
  // Dropped before the wait, so that this coroutine does not hold the session's client while the
  // reply is outstanding.
  api.reset();
  co_return co_await std::move(call);
}

// Loads the created note's RAW document and waits for the editor to admit
// it; the receipt proves the entry ended with this very note open.
Task<NoteEntryOutcome> loadCreated(WeakPtr<NoteDocumentEnvironment> weak,
                                   std::function<bool()> validNow, ActivityOwner owner,
                                   std::int64_t generation,
                                   std::shared_ptr<OrdinaryNoteEntryOperation> operation,
                                   std::string meetingID) {
  // validNow is false once the environment is gone, so a true answer also means that weak.get() is
  // not null. The same pairing of check and fresh pointer follows each wait below.
  if (!validNow()) co_return NoteEntryOutcome::superseded();
  NoteDocumentEnvironment* app = weak.get();
  app->noteDocuments()->setNoteMeetingInput(meetingID);
  app->noteDocuments()->setNoteKindSegment(0);
  Task<NoteLoadOutcome> loading =
      app->noteDocuments()->load(meetingID, generation, "RAW", false, false, std::nullopt);
  const NoteLoadOutcome loaded = co_await std::move(loading);
  if (!validNow()) co_return NoteEntryOutcome::superseded();
  app = weak.get();
  switch (loaded.kind) {
    case NoteLoadOutcome::Kind::failed:
      // A failure that carries the service's error becomes loadRejected, which shows that error;
      // without one it becomes loadFailed, which shows the fixed text.
      if (loaded.failure)
        co_return NoteEntryOutcome::failed(NoteEntryFailure::Kind::loadRejected, loaded.failure);
      co_return NoteEntryOutcome::failed(NoteEntryFailure::Kind::loadFailed);
    case NoteLoadOutcome::Kind::superseded:
      co_return NoteEntryOutcome::superseded();
    case NoteLoadOutcome::Kind::draftPreserved:
      co_return NoteEntryOutcome::draftPreserved();
    case NoteLoadOutcome::Kind::adopted:
      break;
  }
  const NoteDocumentFlows& notes = *app->noteDocuments();
  const std::optional<OpenNote>& open = notes.openedNote();
  NoteEditorHost* editor = app->editor();
  // An adopted load is not enough. The open note must be this one, in the owner's workspace and of
  // the raw kind, with an editor bound to it, or the receipt would describe a different page.
  if (!open || open->id() != meetingID || open->workspace() != owner.workspace ||
      notes.noteKind() != NoteKind::raw || editor == nullptr || !editor->binding())
    co_return NoteEntryOutcome::failed(NoteEntryFailure::Kind::loadFailed);
  if (!app->recordingMayStart(open->record()))
    co_return NoteEntryOutcome::failed(NoteEntryFailure::Kind::loadFailed);
  // Serial and session are taken before the wait and go into the receipt. If the editor is
  // replaced meanwhile, its serial differs and the entry ends as loadFailed.
  const std::uint64_t editorSerial = editor->serial();
  const std::string session = editor->binding()->sessionID();
  Task<bool> admission = editor->waitForInitialAdmission(session, validNow);
  const bool admitted = co_await std::move(admission);
  if (!validNow()) co_return NoteEntryOutcome::superseded();
  app = weak.get();
  editor = app->editor();
  if (!admitted || editor == nullptr || editor->serial() != editorSerial ||
      !editor->initialAdmissionRevision())
    co_return NoteEntryOutcome::failed(NoteEntryFailure::Kind::loadFailed);
  // The receipt stores the revision the editor was first admitted with. A later edit moves
  // latestDraftRevision away from it, and noteEntryCurrent then answers false unless note edits
  // are allowed.
  co_return NoteEntryOutcome::ready(NoteEntryReceipt{
      operation->token(), meetingID, "RAW", owner.client, owner.lifetime, owner.actor,
      owner.workspace, generation, editorSerial, session, *editor->initialAdmissionRevision()});
}

}  // namespace

OrdinaryNoteCreation::OrdinaryNoteCreation(std::unique_ptr<NoteDocumentEnvironment> environment)
    : environment_(std::move(environment)) {}

// Defined here because the header only forward-declares NoteDocumentEnvironment, and unique_ptr
// needs the complete type to delete it.
OrdinaryNoteCreation::~OrdinaryNoteCreation() = default;

bool OrdinaryNoteCreation::activityOwnerCurrent(const ActivityOwner& owner,
                                                const APIClient& client) {
  return activityOwnerCurrent(environment_->account(), environment_->terminating(), owner, client);
}

bool OrdinaryNoteCreation::activityOwnerCurrent(AccountSession account, bool terminating,
                                                const ActivityOwner& owner,
                                                const APIClient& client) {
  const std::shared_ptr<APIClient>& api = account.client();
  // Compares the client object itself first, so a caller still holding the client of an earlier
  // session is turned away before its state is read.
  if (terminating || !api || api.get() != &client) return false;
  const SessionState state = client.state();
  // All four parts of the owner must match. The same user in another workspace, for example, is no
  // longer the owner.
  return isUsable(state) && owner.client == client.serial() &&
         owner.lifetime == client.native().lifetimeIdentity() && owner.actor == account.userID() &&
         owner.workspace == account.workspace();
}

// Compares the receipt with the live state, from session and entry through open note and editor to
// whatever covers the page; the first mismatch answers false. It changes nothing, so it can be
// asked repeatedly.
bool OrdinaryNoteCreation::noteEntryCurrent(const NoteEntryReceipt& receipt,
                                            const APIClient& client, bool allowNoteEdits) {
  NoteDocumentEnvironment& d = *environment_;
  NoteEditorHost* editor = d.editor();
  if (editor == nullptr) return false;
  const ActivityOwner owner{receipt.client, receipt.lifetime, receipt.actor, receipt.workspace};
  if (!activityOwnerCurrent(owner, client)) return false;
  const auto& entry = progress_.pendingNoteEntry;
  // The pending entry must still be the one that issued the receipt, so forgetPendingEntry makes
  // every earlier receipt stale.
  if (!entry || entry->token() != receipt.operation) return false;
  const NoteDocumentFlows& notes = *d.noteDocuments();
  if (notes.noteRequestGeneration() != receipt.generation || d.shellScreen() != ShellScreen::note)
    return false;
  if (notes.openNoteID() != receipt.meetingID) return false;
  if (rawValue(notes.noteKind()) != receipt.kind) return false;
  if (editor->serial() != receipt.editor || !editor->binding() ||
      editor->binding()->sessionID() != receipt.session)
    return false;
  if (editor->initializationStage() != "APPLIED" || editor->initializationFailureCode())
    return false;
  // Without allowNoteEdits the note must be exactly as it was admitted: same revision, no chat
  // undo waiting and no editor draft. With it, only these three conditions are skipped.
  if (!allowNoteEdits && (editor->latestDraftRevision() != receipt.localRevision ||
                          editor->hasPendingChatUndo() || editor->hasEditorDraft()))
    return false;
  // Anything open over or beside the note makes the entry not current, even though the note
  // underneath is unchanged.
  if (d.settingsOpen() || d.chatCoordinatorPresent() || d.metadataSheetOpen() ||
      d.auxiliaryPanelUp() || d.documentTransitionRunning() || d.recipePanelOpen())
    return false;
  if (d.recordingFlowExists() && d.transcriptDraft()) return false;
  return !d.modalSurfaceUp();
}

// Unconditional, unlike dropSettledEntry: a resumable entry is given up too, so the next creation
// starts a new operation with a new key.
void OrdinaryNoteCreation::forgetPendingEntry() {
  progress_.pendingNoteEntry.reset();
  progress_.pendingNoteOwner.reset();
  progress_.pendingNoteGeneration.reset();
  progress_.pendingNoteCanReconcile = false;
}

void OrdinaryNoteCreation::dropSettledEntry() {
  // A running entry advances the generation itself and must survive that. A resumable one must
  // survive later moves as well, since it holds the key that a retry has to reuse.
  if (progress_.meetingEntryRunning || progress_.pendingNoteCanReconcile) return;
  progress_.pendingNoteEntry.reset();
  progress_.pendingNoteOwner.reset();
  progress_.pendingNoteGeneration.reset();
}

Task<bool> OrdinaryNoteCreation::waitForActivityAudioAdmission(std::function<bool()> current) {
  // Admission needs the meeting's recording flow, and this build makes none.
  (void)current;
  co_return false;
}

Task<NoteEntryOutcome> OrdinaryNoteCreation::createOrdinaryNote(
    std::shared_ptr<APIClient> client, ActivityOwner owner, std::string title,
    std::function<void(std::int64_t)> onAdvance, std::function<bool()> current) {
  NoteDocumentEnvironment& d = *environment_;
  OrdinaryNoteEntryProgress& activity = progress_;
  // Only one entry runs at a time. A second call returns superseded here without touching the
  // pending entry or the page.
  if (!client || activity.meetingEntryRunning || !current() ||
      !activityOwnerCurrent(owner, *client))
    co_return NoteEntryOutcome::superseded();
  // Set before the generation advances below, so that dropSettledEntry leaves the entry alone if
  // the advance leads to it.
  activity.meetingEntryRunning = true;
  const WeakPtr<NoteDocumentEnvironment> weak = d.weakPtr();
  const std::weak_ptr<APIClient> weakClient = client;
  // The entry must not keep the session's client alive (a sign-out ends it).
  client.reset();

  std::shared_ptr<OrdinaryNoteEntryOperation> operation;
  // Resuming needs the same owner, because the stored request names that owner's workspace. The
  // kept operation also keeps its body, so the title passed to this call is then not used.
  if (activity.pendingNoteCanReconcile && activity.pendingNoteEntry &&
      activity.pendingNoteOwner == owner) {
    operation = activity.pendingNoteEntry;
  } else {
    // The new operation is given the generation that the advance below is expected to reach: at
    // generation 4 it is built with 5.
    operation = std::make_shared<OrdinaryNoteEntryOperation>(
        crypto::UUID::random(), crypto::UUID::random().lowercaseString(),
        nlohmann::json{{"workspace_id", owner.workspace}, {"title", title}},
        d.noteDocuments()->noteRequestGeneration() + 1);
  }
  activity.meetingEntryAdvancing = true;
  d.advanceRequestGeneration();
  activity.meetingEntryAdvancing = false;
  // Read back after the advance, not assumed. This value is what the pending entry, the closures
  // and the receipt are checked against.
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  if (onAdvance) onAdvance(generation);
  activity.pendingNoteEntry = operation;
  activity.pendingNoteOwner = owner;
  activity.pendingNoteGeneration = generation;
  // Cleared only after the resume decision above has read it. It stays false unless the outcome
  // below sets it again, so a ready or draftPreserved entry is not resumed.
  activity.pendingNoteCanReconcile = false;

  // The editor of the previous note is revoked before that note is forgotten.
  if (NoteEditorHost* editor = d.editor()) editor->revoke(EditorRevokeReason::navigated);
  d.noteDocuments()->forgetOpenNote();
  d.accountFlows().setSharingEnabled(false);
  d.noteDocuments()->setNoteStatus("作成中…");
  d.closeFolderNavigationPopup();
  d.closeChat(false);
  d.closeAuxiliaryPresentationOnly();
  d.resetSearch();
  // Raised a second time for the switch to the note page. Both raised stretches end before the
  // first co_await, so the flag never stays up across a suspension.
  activity.meetingEntryAdvancing = true;
  // The note page without a preview; creating stays false so the header
  // reads "ノート" until the load shows the note's own title.
  d.noteDocuments()->setNoteTitle("ノート");
  d.noteDocuments()->setNoteMetadataButtonTitle("日時・参加者");
  d.closeFolderNavigationPopup();
  d.detachFolderNavigation();
  d.hideFolders();
  d.setShellScreen(ShellScreen::note);
  d.publishShell(false);
  activity.meetingEntryAdvancing = false;

  OrdinaryNoteCreation* self = this;
  // self is a raw pointer and may be used only after the environment is found alive: this object
  // owns the environment, so a living environment implies a living creation.
  auto ownedNow = [weak, operation, owner, generation, weakClient, self] {
    NoteDocumentEnvironment* alive = weak.get();
    return alive != nullptr && owned(operation, owner, generation, weakClient, *self);
  };
  auto validNow = [weak, operation, owner, generation, weakClient, self] {
    NoteDocumentEnvironment* alive = weak.get();
    return alive != nullptr && valid(*alive, operation, owner, generation, weakClient, *self);
  };
  auto create = [weakClient, validNow, current](const nlohmann::json& body,
                                                const std::string& key) {
    return createNote(weakClient, body, key, validNow, current);
  };
  auto load = [weak, validNow, owner, generation, operation](std::string meetingID) {
    return loadCreated(weak, validNow, owner, generation, operation, std::move(meetingID));
  };

  Task<NoteEntryOutcome> run = operation->run(ownedNow, create, load);
  NoteEntryOutcome outcome = co_await std::move(run);
  NoteDocumentEnvironment* app = weak.get();
  if (app == nullptr) co_return NoteEntryOutcome::superseded();
  // The environment is the creation's own: while it is there, so is this.
  OrdinaryNoteEntryProgress& state = progress_;
  // The session or the pending entry changed during the run. The outcome is replaced and the
  // resume flag left as it is, because it may now describe something else.
  if (!ownedNow()) {
    outcome = NoteEntryOutcome::superseded();
  } else {
    using Kind = NoteEntryFailure::Kind;
    if (outcome.kind == NoteEntryOutcome::Kind::failed && outcome.failure) {
      // A refusal is final even for a resent creation: kept resumable, every
      // later entry would resend the same doomed request.
      state.pendingNoteCanReconcile = outcome.failure->kind != Kind::rejected;
    } else if (outcome.kind == NoteEntryOutcome::Kind::superseded) {
      // A superseded entry is worth resuming only if the service may already hold its note: the
      // reply was lost or the note's id is known. If nothing was sent, the next entry can start
      // afresh.
      state.pendingNoteCanReconcile = operation->unknown() || operation->meetingID().has_value();
    }
    // Beyond this point the screen changes. With settings open, for example, the resume flag has
    // been recorded above but no status is shown and the home list is not refreshed.
    if (validNow()) {
      if (outcome.kind == NoteEntryOutcome::Kind::failed && outcome.failure) {
        switch (outcome.failure->kind) {
          case Kind::rejected:
          case Kind::loadRejected:
            if (outcome.failure->failure)
              app->errorStatus(std::make_exception_ptr(*outcome.failure->failure));
            break;
          case Kind::createUnknown:
            app->noteDocuments()->setNoteStatus(kCreateUnknown);
            break;
          case Kind::loadFailed:
          case Kind::changed:
          case Kind::expired:
            app->noteDocuments()->setNoteStatus(kLoadFailed);
            break;
        }
        app->publishShell(false);
      }
      app->refreshHomeList();
    }
  }
  // Cleared for an entry that lost ownership too; otherwise the guard at the top would turn away
  // every later creation.
  state.meetingEntryRunning = false;
  co_return outcome;
}

}  // namespace norvale
