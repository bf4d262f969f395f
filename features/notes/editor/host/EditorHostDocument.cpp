// The document session of the editor host: binding and revoking a session,
// the one frame sender and the wait for the session's first document. The
// snapshots, the server copies held back and the save round trip are
// EditorNoteDocument's; the host's calls for them forward to it.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/TaskScope.h"
#include "base/bridge/BridgeValues.h"
#include "base/crypto/Base64.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostPageHelpers.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorHostViews.h"
#include "features/notes/editor/host/EditorLoadingCover.h"
#include "features/notes/editor/host/EditorNoteDocument.h"
#include "features/notes/editor/host/EditorNoteImages.h"
#include "features/notes/editor/host/EditorPage.h"
#include "features/notes/editor/host/EditorSaveRecovery.h"
#include "features/notes/editor/host/EditorUndoHistory.h"
#include "features/notes/editor/host/NoteImageAuthoringPort.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/PageInputSettle.h"
#include "platform/web/WebView.h"

namespace norvale {

namespace {

using json = nlohmann::json;

using editor_host::kSnapshotLimit;
using editor_host::newUUID;
using editor_host::snapshotText;
using editor_host::stringEquals;

// Status text for a frame that failed to reach the page after its first document was applied.
// Before that point the same failure ends initialization instead.
constexpr char kUnreachable[] = "エディター通信を確認できません";

}  // namespace

// ====================================================================
// Draft and tasks
// ====================================================================

bool EditorHost::hasEditorDraft() const {
  // Any one of these is enough, and several are not typed text: image authoring, a rewrite, a
  // snapshot in transfer, a running save or a pending recovery. noteImages may be unset and is
  // tested first; imageAuthoring is used directly and must exist.
  const auto& s = *state_;
  return (s.noteImages && s.noteImages->authoringBusy()) || s.imageAuthoring->busy() ||
         s.rewriteIdentity || s.composition || s.transfer || s.draftState.hasChanges() ||
         s.saveBusy || s.recoveryPending;
}

// Tells whether keys have reached the web view that settleInput has not yet seen through. Without
// a live session there is nothing to settle, so the answer is false.
bool EditorHost::inputUnsettled() const {
  const auto& s = *state_;
  if (!s.web || !s.binding || s.stopped) return false;
  const std::uint64_t keys = s.web->keyRevision();
  // The view's identity is part of the comparison because key counts belong to one view. With {2,
  // 7} settled, view 2 at 7 is settled, view 2 at 8 is not, and view 3 at 7 is not either. A count
  // of 0 means no key yet.
  return keys != 0 && settledKeys_ != std::pair{s.webIdentity, keys};
}

Task<void> EditorHost::settleInput() {
  const auto& s = *state_;
  if (!s.web || !s.binding || s.stopped) co_return;
  // Taken before the wait, so that a key pressed during it leaves a higher revision than the one
  // recorded and the input counts as unsettled again.
  const std::pair<std::uint64_t, std::uint64_t> keys{s.webIdentity, s.web->keyRevision()};
  // Subtracts without going below zero, as the values are unsigned: revision 12 with 9 at load
  // gives 3, while revision 4 with 9 at load gives 0 and not a huge number.
  const std::uint64_t sinceLoad = keys.second - std::min(keys.second, keysAtLoad_);
  WeakPtr<EditorHost> alive = weakFactory_.weakPtr();
  // The page's messages sent before its answer are handled before the
  // answer resumes this task.
  co_await settlePageInput(s.web, EditorPage::settleInput(s.binding->sessionID()), sinceLoad,
                           editor_host::kPageAnswerLimit);
  // The host may have been destroyed during the wait, so its member is written only if the weak
  // pointer still holds.
  if (alive) settledKeys_ = keys;
}

// Creates the scope on first use with the environment's executor and returns the same one as long
// as the state keeps it.
TaskScope& EditorHost::documentTasks() {
  auto& s = *state_;
  if (!s.documentTasks) s.documentTasks = std::make_unique<TaskScope>(*environment_.executor);
  return *s.documentTasks;
}

// ====================================================================
// Outbound frames
// ====================================================================

void EditorHost::send(std::string_view type, const json& payload) {
  // The single way out for frames to the page. It stamps the payload with the current binding and
  // the next number, and arranges for frameDeliveryFailed to hear of a failure. Without a binding
  // or web view the frame is dropped silently and uses up no number.
  auto& s = *state_;
  if (!s.binding || !s.web) return;

  // A copy of the recovery commit if this frame helps deliver it. The prepared commit in the state
  // may have changed by the time the page call is answered, so the frame carries its own.
  std::optional<EditorRecoveryCommit> delivered;
  if (s.preparedRecoveryCommit) {
    const EditorRecoveryCommit& commit = *s.preparedRecoveryCommit;
    bool delivers = false;
    // A save result is matched by its edit and must say SAVED; the three snapshot frames are
    // matched by their transfer ID. Other frame types never count as delivering the commit.
    if (type == "SAVE_RESULT") {
      delivers =
          stringEquals(payload, "edit_id", commit.edit) && stringEquals(payload, "status", "SAVED");
    } else if (type == "SNAPSHOT_BEGIN" || type == "SNAPSHOT_CHUNK" || type == "SNAPSHOT_END") {
      delivers = stringEquals(payload, "transfer_id", commit.transfer);
    }
    if (delivers) delivered = commit;
  }
  std::optional<std::string> historyRequest;
  // Remembers which history request this frame carries, so that a failed delivery can be charged
  // to that request and not to a later one.
  if (type == "HISTORY_ACTION") {
    if (const std::string* request = stringAt(payload, "request_id")) historyRequest = *request;
  }

  // Raised before use: bind sets the counter to 0, so the first frame of a session carries 1.
  ++s.seq;
  const Binding& binding = *s.binding;
  PageFunctionCall call = EditorPage::receive(json{{"protocol_version", 1},
                                                   {"session_id", binding.sessionID()},
                                                   {"document_handle", binding.handle()},
                                                   {"nonce", binding.nonce()},
                                                   {"seq", s.seq},
                                                   {"message_id", newUUID()},
                                                   {"direction", "NATIVE_TO_EDITOR"},
                                                   {"type", type},
                                                   {"payload", payload}});
  // The answer comes later, so the session ID and both markers are captured by value. By then the
  // host may be gone, seen as a null self, or bound to another session, which frameDeliveryFailed
  // checks.
  callPage<EditorHost>(
      *s.web, std::move(call), weakFactory_.weakPtr(),
      [session = binding.sessionID(), historyRequest = std::move(historyRequest),
       delivered = std::move(delivered)](EditorHost* self, const PageCallResult& result) {
        if (result.succeeded || !self) return;
        self->frameDeliveryFailed(session, historyRequest, delivered);
      });
}

// Picks one consequence for a lost frame, in this order: recovery commit, pending history request,
// status text on an applied page, failed initialization.
void EditorHost::frameDeliveryFailed(const std::string& session,
                                     const std::optional<std::string>& historyRequest,
                                     const std::optional<EditorRecoveryCommit>& deliveredCommit) {
  auto& s = *state_;
  // A failure from an earlier session must not disturb the present one. This also covers the
  // REVOKE frame, whose binding is reset right after it is sent.
  if (!s.binding || s.binding->sessionID() != session || s.stopped) return;
  if (deliveredCommit) {
    // Whether the page got the saved edit is now unknown; the recovery
    // decides what follows, so nothing else happens for such a frame.
    if (deliveredCommit->session == session && s.preparedRecoveryCommit &&
        s.preparedRecoveryCommit->transfer == deliveredCommit->transfer) {
      // Reached only while the failed frame's commit is still the prepared one, by session and
      // transfer. For a commit since replaced, the failure has no effect.
      markRecoveryDeliveryUncertain();
    }
    return;
  }
  // If request A fails while B is pending, B is left alone and A's failure is treated like that of
  // an ordinary frame.
  if (historyRequest && s.historyState.pendingRequestID() == historyRequest) {
    undoHistory_->requestLost(*historyRequest);
    return;
  }
  if (s.applied) {
    status(kUnreachable);
    return;
  }
  // Nothing has been applied yet, so the page has no document to fall back on and the whole
  // initialization fails.
  initializationFailed("BRIDGE_FAILED");
}

// ====================================================================
// Binding and revoking a session
// ====================================================================

void EditorHost::bind(const json& document, bool readOnly, bool revealSummary) {
  // Revoking runs outside callbacks that may destroy the host. The weak pointer is checked before
  // the state is touched again.
  const auto alive = weakFactory_.weakPtr();
  auto& s = *state_;
  // Read before revoke, which cancels the loading presentation. When the cover was already up
  // waiting for the note to be fetched, initialization continues from that start time; otherwise
  // it gets none.
  const std::optional<Nanoseconds> since =
      s.awaitingFetchedNote ? loadingCover_->started() : std::optional<Nanoseconds>();
  revoke(EditorRevokeReason::navigated);
  if (!alive) return;

  // Every session starts in a web view, configuration and data store that
  // no earlier session used.
  if (s.webCreated) {
    replaceWebView();
  } else {
    attachWebView();
  }
  s.note = document;
  s.readOnly = readOnly;
  // A summary reveal is kept only for a note of kind ENHANCED; for a RAW note the request is
  // ignored.
  s.summaryReveal = revealSummary && stringEquals(document, "kind", "ENHANCED");
  // Replaces any earlier binding. The validator below is built from this one and so has to come
  // after it.
  s.binding.emplace();
  s.validator.reset();
  if (environment_.validatorClock) {
    s.validator.emplace(*s.binding, *environment_.validatorClock);
  } else {
    s.validator.emplace(*s.binding);
  }
  // The page starts afresh, so the numbering, the stage flags and the draft state return to their
  // starting values before the load can produce any message.
  s.seq = 0;
  s.ready = false;
  s.applied = false;
  s.loaded = false;
  s.stopped = false;
  s.draftState = EditorDraftState();

  setPresentationVisible(true);
  if (s.web) s.web->setVisible(true);
  beginInitialization(since);
  // Starting the initialization may have ended the host or taken its web view away; without both
  // there is nothing to load.
  if (!alive || !s.web) return;
  s.web->load(kPageURL);

  // The first snapshot's text is written now, while the page loads in its
  // own process, rather than after READY, when the page waits for it: a
  // 2 MiB note took 10 to 15 ms to write and digest.
  s.initialSnapshotText = snapshotText(*s.note);
  // An empty digest marks a text that could not be written or that exceeds the snapshot limit. A
  // text of exactly kSnapshotLimit bytes still gets its digest.
  s.initialSnapshotDigest.clear();
  if (s.initialSnapshotText && s.initialSnapshotText->size() <= kSnapshotLimit)
    s.initialSnapshotDigest = digest(*s.initialSnapshotText);
}

// Ends the session in a fixed order: waiters and the owner are told first, then the page gets its
// last frame, and after that the binding and the document state are cleared. It also runs at the
// start of bind, when there may be no session at all.
void EditorHost::revoke(EditorRevokeReason reason) {
  const auto alive = weakFactory_.weakPtr();
  auto& s = *state_;

  // The review belongs to the document being revoked.
  closeRewriteReview();
  presentSummaryWriting(false);
  s.summaryReveal = false;

  s.pendingImageDrop.reset();
  if (s.noteImages) s.noteImages->reset();
  s.imageAuthoring->retire();

  s.rewriteHistoryOwners.clear();
  s.activeRewriteHistory.reset();
  // Taken out of the state before it is answered, so whatever the answer sets off cannot find and
  // answer it again. The empty result tells the waiter that no receipt will come.
  if (auto waiter = std::exchange(s.rewriteReceiptWaiter, std::nullopt)) {
    if (waiter->done) waiter->done(std::nullopt);
    if (!alive) return;
  }
  s.rewriteIdentity.reset();
  s.pendingChatUndo.reset();
  s.rewritePreparedToken.reset();
  s.rewriteExpectedNote.reset();

  // Answered with false, since the document it waited for will not be admitted in this session. As
  // above, the answer may destroy the host.
  if (auto waiter = std::exchange(s.initialAdmissionWaiter, std::nullopt)) {
    waiter->done(false);
    if (!alive) return;
  }
  s.initialAdmissionRevision.reset();

  if (callbacks_.onRevoked) {
    // Called through a copy, because the callback may replace callbacks_.onRevoked or destroy the
    // host while it is running.
    auto onRevoked = callbacks_.onRevoked;
    onRevoked();
    if (!alive) return;
  }

  s.remoteAdmissionWitness.reset();
  s.historyComparisonProof.reset();
  s.retiredRemote.reset();
  s.retiredRemoteDocument.reset();
  s.remoteFailureTerminal.reset();

  cancelLoadingPresentation();
  resetRecoveryDelivery();
  resetHistory();

  // The last frame of the session.
  if (s.binding) send("REVOKE", {{"reason", rawValue(reason)}});

  // From here on nothing more goes to the page. Cancelling the task keeps a running initialization
  // from carrying on for a session that has ended.
  s.initializationTask.cancel();
  environment_.views->setFailureLabelHidden(true);
  s.stopped = true;

  // Must follow the REVOKE frame, because send drops frames once the binding is gone.
  s.binding.reset();
  s.validator.reset();
  s.note.reset();
  s.initialSnapshotText.reset();
  s.initialSnapshotDigest.clear();
  s.pendingRemote.reset();
  s.transfer.reset();
  s.outstandingSnapshot.reset();
  s.composition.reset();
  // Left set, this flag or recoveryPending would make hasEditorDraft report a draft in the next
  // session.
  s.saveBusy = false;
  s.recoveryPending = false;
  s.pendingComparison.reset();
  s.outstandingDocument.reset();
  s.ready = false;
  s.applied = false;
  s.timeout.cancel();

  setPresentationVisible(false);
  // The web view is hidden but kept; the next bind sees webCreated and replaces it.
  if (s.webCreated && s.web) s.web->setVisible(false);
}

// ====================================================================
// Snapshots
// ====================================================================

// ====================================================================
// Server copies
// ====================================================================

// ====================================================================
// The save round trip
// ====================================================================

// ====================================================================
// The document as the page shows it (EditorNoteDocument)
// ====================================================================

void EditorHost::initialSnapshot() {
  // Called for the page's messages through PageMessagesHost; the note document does the work.
  document_->initialSnapshot();
}

void EditorHost::snapshot(const json& document, std::string_view reason,
                          std::optional<std::string> editID,
                          std::optional<std::int64_t> localRevision,
                          std::optional<std::string> transferID) {
  document_->snapshot(document, reason, std::move(editID), localRevision, std::move(transferID));
}

void EditorHost::snapshotOfText(const json& document, std::string_view reason,
                                std::optional<std::string> editID,
                                std::optional<std::int64_t> localRevision,
                                std::optional<std::string> transferID, std::string text,
                                std::string sha256) {
  document_->snapshotOfText(document, reason, std::move(editID), localRevision,
                            std::move(transferID), std::move(text), std::move(sha256));
}

// This and the four methods after it return the note document's verdict on a page message
// unchanged.
bool EditorHost::acceptSnapshotApplied(const json& payload) {
  return document_->acceptSnapshotApplied(payload);
}

bool EditorHost::acceptSnapshotRejection(const json& payload) {
  return document_->acceptSnapshotRejection(payload);
}

bool EditorHost::acceptUnmergedRemote(const json& payload) {
  return document_->acceptUnmergedRemote(payload);
}

bool EditorHost::acceptRefusedSave(const json& payload) {
  return document_->acceptRefusedSave(payload);
}

bool EditorHost::acceptUnreadTransfer(const json& payload) {
  return document_->acceptUnreadTransfer(payload);
}

void EditorHost::remote(const json& document) {
  document_->remote(document);
}

void EditorHost::bufferRemote(const json& document) {
  document_->bufferRemote(document);
}

// Shared by several components: summary hand-off, save recovery, note rewrite and page messages
// all reach the held server copies through this one method.
void EditorHost::drainRemote() {
  document_->drainRemote();
}

void EditorHost::retireOutstandingRemote(bool terminal, bool nativeProtocolFailure) {
  document_->retireOutstandingRemote(terminal, nativeProtocolFailure);
}

// Save recovery reports a commit through SaveRecoveryHost, which calls this method, so the two
// components meet here without knowing each other.
void EditorHost::committed(const json& document, std::string editID, std::int64_t localRevision,
                           std::string session) {
  document_->committed(document, std::move(editID), localRevision, std::move(session));
}

// ====================================================================
// Initial admission
// ====================================================================

bool EditorHost::initialAdmissionHolds() const {
  const auto& s = *state_;
  // The admission holds only while nothing has moved since: admitted at revision 0, it fails once
  // the latest draft revision is 5. A pending chat undo or any kind of editor draft also ends it.
  return s.initialAdmissionRevision &&
         *s.initialAdmissionRevision == s.draftState.latestRevision() && !s.pendingChatUndo &&
         !hasEditorDraft() && !s.composition;
}

// Resolves to whether the session's first document was admitted without a draft in the way. It
// answers at once if the session is over, failed or already applied, and otherwise waits for the
// stored waiter to be called.
Task<bool> EditorHost::waitForInitialAdmission(std::string session,
                                               std::function<bool()> isCurrent) {
  auto& s = *state_;
  // An empty isCurrent counts as a caller that is no longer current. It is tested first, as
  // calling an empty std::function would throw.
  if (!isCurrent || !isCurrent() || !s.binding || s.binding->sessionID() != session || s.stopped ||
      s.initializationFailureCode) {
    co_return false;
  }
  if (s.applied) co_return initialAdmissionHolds();
  // One caller at a time.
  if (s.initialAdmissionWaiter) co_return false;

  // Numbers the waiters so that a late cancellation can tell its own from a newer one: cancelling
  // ticket 1 while ticket 2 waits leaves ticket 2 in place.
  const std::uint64_t ticket = ++s.lastInitialAdmissionTicket;
  CompletionAwaiter<bool> admitted([this, alive = weakFactory_.weakPtr(), session, isCurrent,
                                    ticket](Completion<bool> completion,
                                            const TaskContext&) -> std::function<void()> {
    // The waiter keeps the session and the caller's isCurrent beside its answer, so whoever
    // answers it can check both first.
    state_->initialAdmissionWaiter = EditorHostState::InitialAdmissionWaiter{
        session, isCurrent, [completion](bool admitted) { completion.resolve(admitted); }, ticket};
    // A caller that stops waiting gives its place up.
    return [alive, ticket, completion] {
      // Cancellation can come after the host is gone; the completion is rejected either way, so
      // the caller does not hang.
      if (alive) {
        auto& waiter = alive->state_->initialAdmissionWaiter;
        if (waiter && waiter->ticket == ticket) waiter.reset();
      }
      completion.reject(std::make_exception_ptr(CancellationError()));
    };
  });
  co_return co_await std::move(admitted);
}

void EditorHost::cancelInitialAdmissionWait() {
  // Emptied before the answer, so the place is already free for a new caller when done runs. With
  // no waiter this does nothing.
  if (auto waiter = std::exchange(state_->initialAdmissionWaiter, std::nullopt))
    waiter->done(false);
}

}  // namespace norvale
