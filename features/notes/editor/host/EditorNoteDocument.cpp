/*
 * Carries the note to the editor page as snapshots and settles what the page answers. A snapshot
 * leaves as a begin frame, base64 chunks and an end frame, and stays outstanding in
 * EditorHostState until the page applies or refuses it; once applied, its document becomes the
 * bound note. Copies from the service that arrive at a bad moment wait in pendingRemote, which
 * holds one, and drainRemote offers that one again later. Saves take the same path through
 * committed, tied to a recovery commit when one is prepared.
 */
#include "features/notes/editor/host/EditorNoteDocument.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/bridge/BridgeValues.h"
#include "base/crypto/Base64.h"
#include "base/json/BridgeValues.h"
#include "features/notes/editor/host/EditorHostPageHelpers.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorNoteDocumentHost.h"
#include "features/notes/editor/host/EditorNoteImages.h"
#include "features/notes/editor/host/EditorSaveRecovery.h"

namespace norvale {

namespace {

using json = nlohmann::json;

using editor_host::kSnapshotLimit;
using editor_host::newUUID;
using editor_host::snapshotText;
using editor_host::stringEquals;
using editor_host::wireInteger;

// Bytes of text in a full chunk, counted before base64 makes it about a third longer.
constexpr std::size_t kChunkBytes = 65536;

constexpr char kRemoteOffered[] = "他の変更があります・原稿保持";
constexpr char kRemoteUnreconciled[] =
    "他の変更の本文への反映を完了できませんでした。他の変更をこの画面へ安全に反映できませんでした。"
    "現在の原稿を保持し、編集を停止しています。現在の原稿を確認してから、本文を明示的に開き直してく"
    "ださい。（確認コード: NOTE_REMOTE_RECONCILIATION_FAILED）";
constexpr char kSaveUnreconciled[] =
    "保存内容を原稿に反映できませんでした。原稿を保持しています。（NOTE_SAVE_RECONCILIATION_"
    "FAILED）";

// The payload names exactly this transfer, revision and order version.
bool namesSnapshot(const json& payload, const std::string& id, std::int64_t revision,
                   std::int64_t order) {
  // A number missing from the payload gives an empty optional, which equals no integer, so such a
  // payload does not match.
  return stringEquals(payload, "transfer_id", id) && wireInteger(payload, "revision") == revision &&
         wireInteger(payload, "order_version") == order;
}

// A held copy is kept over `candidate` when it is at least as new.
bool heldIsNewer(const json& held, std::int64_t revision, std::int64_t order) {
  // A held copy at revision 5, order 2 stays over a candidate at 5/2 or 4/9 and gives way to 5/3
  // or 6/0. A held copy without both numbers gives way to any candidate.
  const auto heldRevision = wireInteger(held, "revision");
  const auto heldOrder = wireInteger(held, "order_version");
  if (!heldRevision || !heldOrder) return false;
  return revision < *heldRevision || (revision == *heldRevision && *heldOrder >= order);
}

}  // namespace

EditorNoteDocument::EditorNoteDocument(EditorHostState& state, EditorSaveRecovery& recovery,
                                       EditorNoteDocumentHost& host)
    : state_(state), recovery_(recovery), host_(host) {}

// Sends the bound note as the first document, with the text and digest prepared in the state if
// there are any. Both are taken out of the state, so they serve one call; a later call builds the
// text from the note again.
void EditorNoteDocument::initialSnapshot() {
  auto& s = state_;
  if (!s.note) return;
  std::optional<std::string> text = std::exchange(s.initialSnapshotText, std::nullopt);
  std::string sha256 = std::exchange(s.initialSnapshotDigest, "");
  // The snapshot keeps its own copy of the document before anything it
  // calls could replace the bound note, so the note goes in as it is.
  if (!text) {
    snapshot(*s.note, "INITIAL", std::nullopt, std::nullopt, std::nullopt);
    return;
  }
  snapshotOfText(*s.note, "INITIAL", std::nullopt, std::nullopt, std::nullopt, std::move(*text),
                 std::move(sha256));
}

void EditorNoteDocument::snapshot(const json& document, std::string_view reason,
                                  std::optional<std::string> editID,
                                  std::optional<std::int64_t> localRevision,
                                  std::optional<std::string> transferID) {
  // After a terminal remote failure no further document is sent, so the page keeps the manuscript
  // it has.
  if (state_.remoteFailureTerminal) return;
  std::optional<std::string> text = snapshotText(document);
  if (!text) {
    host_.resetHistory();
    host_.fail();
    return;
  }
  snapshotOfText(document, reason, std::move(editID), localRevision, std::move(transferID),
                 std::move(*text), "");
}

void EditorNoteDocument::snapshotOfText(const json& document, std::string_view reason,
                                        std::optional<std::string> editID,
                                        std::optional<std::int64_t> localRevision,
                                        std::optional<std::string> transferID, std::string text,
                                        std::string sha256) {
  auto& s = state_;
  // Checked here as well, since initialSnapshot can arrive without passing through snapshot.
  if (s.remoteFailureTerminal) return;
  // A new document makes the page's undo and redo state obsolete.
  host_.resetHistory();

  const auto revision = wireInteger(document, "revision");
  const auto order = wireInteger(document, "order_version");
  // Refused before an entry is recorded or a frame is sent, so no half-sent transfer results. A
  // text of exactly kSnapshotLimit bytes still passes.
  if (text.size() > kSnapshotLimit || !revision || !order) {
    host_.fail();
    return;
  }
  // An empty digest means that the caller had none. It covers the whole text, not a single chunk.
  if (sha256.empty()) sha256 = digest(text);

  const std::string id = transferID ? std::move(*transferID) : newUUID();

  // A witness belongs to one transfer, so the old one goes whatever the reason. A REMOTE snapshot
  // then records its own: the binding, the latest draft revision and the numbers of the note shown
  // at the moment the copy leaves.
  s.remoteAdmissionWitness.reset();
  if (reason == "REMOTE" && s.binding && s.note) {
    const auto shownRevision = wireInteger(*s.note, "revision");
    const auto shownOrder = wireInteger(*s.note, "order_version");
    if (shownRevision && shownOrder) {
      // Clean needs a draft without newer edits and nothing under way: with the latest revision at
      // 7, a clean revision of 7 can pass and one of 6 cannot.
      const bool clean = s.draftState.cleanRevision() >= s.draftState.latestRevision() &&
                         !s.saveBusy && !s.recoveryPending && !s.recoveryHold &&
                         !s.releaseRecoveryCommit && !s.composition && !s.transfer &&
                         !s.summary.operation;
      s.remoteAdmissionWitness = EditorHostState::RemoteAdmissionWitness{
          s.binding->sessionID(),        s.binding->handle(), s.binding->nonce(), id,
          s.draftState.latestRevision(), *shownRevision,      *shownOrder,        clean};
    }
  }

  // Recorded before the first frame, so that an answer finds its entry. The document waits beside
  // it and does not touch note until the page has applied it.
  s.outstandingSnapshot = EditorHostState::OutstandingSnapshot{
      id, *revision, *order, std::string(reason), editID, localRevision};
  s.outstandingDocument = document;

  // Rounds up: 65536 bytes make 1 chunk and 65537 make 2. An empty text makes 0, so its end frame
  // directly follows the begin frame.
  const std::size_t chunks = (text.size() + kChunkBytes - 1) / kChunkBytes;
  host_.send("SNAPSHOT_BEGIN",
             {{"transfer_id", id},
              {"bytes", text.size()},
              {"sha256", sha256},
              {"chunks", chunks},
              {"reason", reason},
              {"edit_id", editID ? json(*editID) : json(nullptr)},
              {"submitted_local_revision", localRevision ? json(*localRevision) : json(nullptr)}});
  const std::string_view bytes = text;
  for (std::size_t index = 0; index < chunks; ++index) {
    // Each chunk is encoded on its own. 65536 is not a multiple of 3, so the encoded pieces cannot
    // be joined and decoded as one string; they must be decoded one by one and put together by
    // index.
    host_.send("SNAPSHOT_CHUNK",
               {{"transfer_id", id},
                {"index", index},
                {"base64", crypto::base64(bytes.substr(index * kChunkBytes, kChunkBytes))}});
  }
  host_.send("SNAPSHOT_END", {{"transfer_id", id}});
}

// Settles the outstanding snapshot once the page reports it applied. False means the payload does
// not belong to it and nothing was changed; true means it was taken, even if this object was
// destroyed on the way.
bool EditorNoteDocument::acceptSnapshotApplied(const json& payload) {
  // Host calls below may destroy this object, so alive is tested before the work goes on.
  const auto alive = weakFactory_.weakPtr();
  auto& s = state_;
  // A comparison sent as CONFLICT must not become the bound note, so its answer is declined here.
  if (s.remoteFailureTerminal || !s.outstandingSnapshot ||
      s.outstandingSnapshot->reason == "CONFLICT") {
    return false;
  }
  // A copy, because the entry is reset below while its reason and edit numbers are still needed.
  const EditorHostState::OutstandingSnapshot taken = *s.outstandingSnapshot;
  if (!namesSnapshot(payload, taken.id, taken.revision, taken.order)) return false;

  std::optional<json> document = std::exchange(s.outstandingDocument, std::nullopt);
  s.outstandingSnapshot.reset();
  s.remoteAdmissionWitness.reset();
  // Replaced before the images refresh and before the host is called, so both meet the document
  // the page now shows.
  if (document) s.note = std::move(*document);
  if (s.noteImages) s.noteImages->refresh();

  // Taken at the first application; later snapshots find applied set and leave the value alone.
  if (!s.applied) s.initialAdmissionRevision = s.draftState.latestRevision();
  s.applied = true;
  s.initializationStage = InitializationStage::applied;
  s.initializationTask.cancel();

  host_.revealLoadedBody(taken.reason == "INITIAL");
  if (!alive) return true;

  if (taken.reason == "COMMIT" && taken.editID && taken.localRevision && s.binding) {
    // The page has answered, so a delivery deadline still running is called off. The slot is
    // emptied first, so the same cancel cannot run twice.
    if (auto cancel = std::exchange(s.deliveryDeadlineCancel, nullptr)) cancel();
    bool released = false;
    if (s.preparedRecoveryCommit && s.preparedRecoveryCommit->transfer == taken.id) {
      // Moves the commit on instead of dropping it: while releaseRecoveryCommit is set, remote and
      // drainRemote hold copies back.
      s.releaseRecoveryCommit = std::exchange(s.preparedRecoveryCommit, std::nullopt);
      released = true;
    }
    // Passes the submitted revision, not the latest: with 5 submitted and the draft now at 7,
    // edits 6 and 7 were not part of this save.
    s.draftState.committed(*taken.localRevision);
    s.saveBusy = false;
    host_.saveApplied(*taken.editID, *taken.localRevision, s.binding->sessionID());
    if (!alive) return true;
    if (released) {
      host_.recoveryInputRelease(s.draftState.latestRevision());
      if (!alive) return true;
    }
  } else if (taken.reason == "INITIAL") {
    s.saveBusy = false;
  }

  // The order decides: a pending undo or a draft reads as unsaved even when the note is read-only.
  const char* text = s.pendingChatUndo || host_.hasEditorDraft() ? "未保存"
                     : s.readOnly                                ? "閲覧専用"
                                                                 : "保存済み";
  if (!host_.status(text)) return true;

  if (taken.reason == "INITIAL") {
    host_.rewriteBindingAccepted();
    if (!alive) return true;
  }
  host_.finishInitialAdmission();
  if (!alive) return true;
  // Comes last, because it may send the next snapshot, which has to find this one fully settled.
  drainRemote();
  return true;
}

// Tries the strict readings before the loose one. acceptUnreadTransfer does not compare the note's
// numbers, so if it ran first it would also take the answers meant for the other two and fail the
// editor over them.
bool EditorNoteDocument::acceptSnapshotRejection(const json& payload) {
  return acceptUnmergedRemote(payload) || acceptRefusedSave(payload) ||
         acceptUnreadTransfer(payload);
}

// Handles a service copy the page could not merge. The transfer is retired as terminal, which
// stops further snapshots, but the copy itself stays buffered.
bool EditorNoteDocument::acceptUnmergedRemote(const json& payload) {
  auto& s = state_;
  if (!stringEquals(payload, "code", "NOTE_REMOTE_RECONCILIATION_FAILED") ||
      s.remoteFailureTerminal ||
      !keys(payload, {"transfer_id", "revision", "order_version", "code"})) {
    return false;
  }
  const auto& outstanding = s.outstandingSnapshot;
  if (!outstanding || outstanding->reason != "REMOTE" ||
      !namesSnapshot(payload, outstanding->id, outstanding->revision, outstanding->order)) {
    return false;
  }
  retireOutstandingRemote(true, false);
  host_.status(kRemoteUnreconciled);
  return true;
}

// Takes the refusal of a save when transfer, note numbers, edit and submitted revision all match.
// An ordinary save is reported rejected at once; one with a recovery commit first needs the page
// to release its input, which a spawned task waits for.
bool EditorNoteDocument::acceptRefusedSave(const json& payload) {
  auto& s = state_;
  const auto& outstanding = s.outstandingSnapshot;
  if (!outstanding || outstanding->reason != "COMMIT" ||
      !namesSnapshot(payload, outstanding->id, outstanding->revision, outstanding->order) ||
      !outstanding->editID || !stringEquals(payload, "edit_id", *outstanding->editID) ||
      !outstanding->localRevision ||
      wireInteger(payload, "submitted_local_revision") != outstanding->localRevision ||
      !stringEquals(payload, "code", "NOTE_SAVE_RECONCILIATION_FAILED") || !s.binding) {
    return false;
  }
  // A copy, since outstanding refers into the state and is empty after the reset below.
  const EditorHostState::OutstandingSnapshot taken = *outstanding;
  s.outstandingSnapshot.reset();
  s.outstandingDocument.reset();
  s.saveBusy = false;

  if (s.preparedRecoveryCommit && s.preparedRecoveryCommit->transfer == taken.id) {
    if (auto cancel = std::exchange(s.deliveryDeadlineCancel, nullptr)) cancel();
    // Blocks remote copies until the task clears it. preparedRecoveryCommit stays set too, because
    // the task compares it after its wait to see whether this delivery is still the current one.
    s.releaseRecoveryCommit = s.preparedRecoveryCommit;
    host_.spawn(releaseRejectedDelivery(*s.preparedRecoveryCommit, *taken.editID,
                                        *taken.localRevision, s.binding->sessionID()));
    return true;
  }
  const auto alive = weakFactory_.weakPtr();
  host_.saveRejected(*taken.editID, *taken.localRevision, s.binding->sessionID());
  if (!alive) return true;
  host_.status(kSaveUnreconciled);
  return true;
}

// A page that could not read a transfer at all (its start broke the rules,
// or frames were lost on the way) never learnt the note's numbers and sends
// its own, so only the transfer id (and a saved edit's own numbers, when it
// sends them) can name the transfer. Waiting for an answer that will not come
// helps no one: the transfer fails now as its deadline would fail it.
bool EditorNoteDocument::acceptUnreadTransfer(const json& payload) {
  auto& s = state_;
  const auto& outstanding = s.outstandingSnapshot;
  if (s.remoteFailureTerminal || s.stopped || !outstanding ||
      !stringEquals(payload, "transfer_id", outstanding->id) || !wireInteger(payload, "revision") ||
      !wireInteger(payload, "order_version")) {
    return false;
  }
  const bool remoteForm = keys(payload, {"transfer_id", "revision", "order_version", "code"}) &&
                          stringEquals(payload, "code", "NOTE_REMOTE_RECONCILIATION_FAILED");
  const bool saveForm =
      keys(payload, {"transfer_id", "revision", "order_version", "edit_id",
                     "submitted_local_revision", "code"}) &&
      stringEquals(payload, "code", "NOTE_SAVE_RECONCILIATION_FAILED") && outstanding->editID &&
      stringEquals(payload, "edit_id", *outstanding->editID) && outstanding->localRevision &&
      wireInteger(payload, "submitted_local_revision") == outstanding->localRevision;
  if (!remoteForm && !saveForm) return false;

  if (s.preparedRecoveryCommit && s.preparedRecoveryCommit->transfer == outstanding->id) {
    // A delivery whose deadline already passed was reported uncertain then.
    if (!s.deliveryDeadlineCancel) return false;
    // Unlike the plain transfer below, a recovery delivery is marked uncertain instead of failing
    // the editor.
    recovery_.markDeliveryUncertain();
    return true;
  }
  host_.fail();
  return true;
}

// Waits for the page to release the input of a refused delivery and reports the save rejected once
// that is confirmed. The parameters are taken by value because the caller's locals are gone when
// the coroutine resumes.
Task<void> EditorNoteDocument::releaseRejectedDelivery(EditorRecoveryCommit commit,
                                                       std::string editID,
                                                       std::int64_t localRevision,
                                                       std::string session) {
  const auto alive = weakFactory_.weakPtr();
  std::optional<NoteInputReleaseObservation> observation;
  try {
    observation = co_await recovery_.releaseInput("REJECTED");
  } catch (const CancellationError&) {
    // Cancellation passes through to whoever runs the task and does not count as a failed release.
    throw;
  } catch (...) {
    // Not released: the page may still hold the input.
  }
  // This object may have gone during the wait; alive lives in the coroutine's own frame and can
  // still be asked.
  if (!alive) co_return;
  auto& s = state_;
  if (!observation) {
    recovery_.markDeliveryUncertain();
    co_return;
  }
  // The state may have moved on during the wait. With another delivery or another binding in place
  // this result no longer applies, and clearing the fields would hit the newer one.
  if (!s.preparedRecoveryCommit || s.preparedRecoveryCommit->transfer != commit.transfer ||
      !s.binding || s.binding->sessionID() != commit.session) {
    co_return;
  }
  if (!observation->released) {
    recovery_.markDeliveryUncertain();
    co_return;
  }
  // Cleared before the host hears of the rejection, since a hold or a release left behind would
  // keep remote copies blocked.
  s.releaseRecoveryCommit.reset();
  s.recoveryHold.reset();
  s.preparedRecoveryCommit.reset();
  host_.saveRejected(editID, localRevision, session);
}

void EditorNoteDocument::remote(const json& document) {
  auto& s = state_;
  const auto revision = wireInteger(document, "revision");
  if (s.stopped || !revision) return;
  if (s.note) {
    // A copy is news when its revision is newer, or when only its block
    // order moved on (same revision, greater order version).
    const auto shownRevision = wireInteger(*s.note, "revision");
    if (shownRevision) {
      const auto order = wireInteger(document, "order_version");
      const auto shownOrder = wireInteger(*s.note, "order_version");
      // With 5/2 shown, 5/3 is news and 5/2 is not; revision 6 is news at any order and revision 4
      // at none. An order missing on either side counts as not moved.
      const bool orderMoved =
          *revision == *shownRevision && order && shownOrder && *order > *shownOrder;
      if (*shownRevision >= *revision && !orderMoved) return;
    }
  }
  // A page still starting has no receiver for frames and has not taken
  // its first document: the copy waits for that document to be applied.
  const bool blocked = !s.applied || s.rewriteIdentity || s.pendingChatUndo ||
                       s.remoteFailureTerminal || s.historyComparisonProof || s.recoveryHold ||
                       s.releaseRecoveryCommit || s.summary.operation || s.saveBusy ||
                       s.recoveryPending || s.outstandingSnapshot || s.composition;
  // Held instead of dropped: drainRemote passes it through remote again, which compares it with
  // the note shown by then.
  if (blocked) {
    bufferRemote(document);
    return;
  }
  // With a draft in the editor the status announces the change first. The copy is still sent,
  // unless status returns false or this object is gone.
  if (host_.hasEditorDraft()) {
    const auto alive = weakFactory_.weakPtr();
    if (!host_.status(kRemoteOffered) || !alive) return;
  }
  snapshot(document, "REMOTE", std::nullopt, std::nullopt, std::nullopt);
}

// Keeps a single copy, the newest by revision and then by order. One without both numbers could
// not be ranked and is not kept.
void EditorNoteDocument::bufferRemote(const json& document) {
  auto& s = state_;
  const auto revision = wireInteger(document, "revision");
  const auto order = wireInteger(document, "order_version");
  if (!revision || !order) return;
  if (s.pendingRemote && heldIsNewer(*s.pendingRemote, *revision, *order)) return;
  s.pendingRemote = document;
}

// Sends at most one waiting document per call, a comparison ahead of a remote copy.
void EditorNoteDocument::drainRemote() {
  auto& s = state_;
  if (s.rewriteIdentity || s.pendingChatUndo || s.stopped || s.remoteFailureTerminal ||
      s.historyComparisonProof || s.recoveryHold || s.releaseRecoveryCommit || s.composition ||
      s.transfer || s.outstandingSnapshot || s.summary.operation) {
    return;
  }
  if (auto comparison = std::exchange(s.pendingComparison, std::nullopt)) {
    snapshot(*comparison, "CONFLICT", std::nullopt, std::nullopt, std::nullopt);
    return;
  }
  // A save or recovery under way holds back the remote copy but not the comparison above.
  if (s.saveBusy || s.recoveryPending) return;
  // Taken out before the call, because remote may put it back into pendingRemote, for instance
  // while the first document is not yet applied.
  if (auto held = std::exchange(s.pendingRemote, std::nullopt)) remote(*held);
}

// Ends an outstanding REMOTE snapshot without applying it, so note stays at the document last
// applied. Snapshots sent for another reason are left alone.
void EditorNoteDocument::retireOutstandingRemote(bool terminal, bool nativeProtocolFailure) {
  auto& s = state_;
  if (!s.outstandingSnapshot || s.outstandingSnapshot->reason != "REMOTE") return;
  const EditorHostState::OutstandingSnapshot retired = *s.outstandingSnapshot;
  if (s.outstandingDocument) {
    s.retiredRemoteDocument = s.outstandingDocument;
    // Has to come before the reset below, which drops the document. If a newer copy is already
    // held, that one stays.
    bufferRemote(*s.outstandingDocument);
  }
  if (terminal && s.binding) {
    // While this is set, snapshot and committed send nothing and remote only buffers. It names the
    // binding and the transfer that failed.
    s.remoteFailureTerminal = EditorHostState::RemoteFailureTerminal{
        s.binding->sessionID(), s.binding->handle(), s.binding->nonce(),   retired.id,
        retired.revision,       retired.order,       nativeProtocolFailure};
    s.timeout.cancel();
  }
  s.retiredRemote = EditorHostState::RetiredRemote{retired.id, retired.revision, retired.order};
  s.outstandingSnapshot.reset();
  s.outstandingDocument.reset();
  s.remoteAdmissionWitness.reset();
}

// Answers a stored save with SAVE_RESULT and then the stored note as a COMMIT snapshot;
// acceptSnapshotApplied finishes the save once the page has applied it. Nothing is sent for
// another session or while a snapshot is outstanding.
void EditorNoteDocument::committed(const json& document, std::string editID,
                                   std::int64_t localRevision, std::string session) {
  auto& s = state_;
  if (s.remoteFailureTerminal || !s.binding || s.binding->sessionID() != session || s.stopped ||
      s.outstandingSnapshot) {
    return;
  }
  // A stored note without its numbers cannot be shown as saved: neither the
  // result nor a snapshot is sent for it.
  const auto revision = wireInteger(document, "revision");
  const auto order = wireInteger(document, "order_version");
  if (!revision || !order) return;

  std::optional<std::string> transferID;
  if (s.preparedRecoveryCommit) {
    const EditorRecoveryCommit commit = *s.preparedRecoveryCommit;
    // A prepared recovery commit must describe exactly this save, down to both note numbers;
    // otherwise nothing is sent for it.
    if (commit.edit != editID || commit.local != localRevision || commit.session != session ||
        commit.revision != *revision || commit.order != *order) {
      return;
    }
    // Armed before the first frame leaves. The snapshot then travels under the commit's own
    // transfer id, by which the page's answer is matched to the commit.
    recovery_.armDelivery(commit);
    transferID = commit.transfer;
  }
  // Makes remote copies wait until the page has applied or refused the snapshot, which is where it
  // is cleared again.
  s.saveBusy = true;
  host_.send("SAVE_RESULT", {{"edit_id", editID},
                             {"status", "SAVED"},
                             {"revision", *revision},
                             {"order_version", *order},
                             {"error_code", nullptr}});
  snapshot(document, "COMMIT", std::move(editID), localRevision, std::move(transferID));
}

}  // namespace norvale
