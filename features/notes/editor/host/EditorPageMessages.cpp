/*
 * Turns JSON messages from the editor page into changes on a shared EditorHostState and calls on a
 * host interface. Handlers check ids, revisions and busy flags in that state before acting on a
 * message. An edit runs from begin through chunks to end, which reads the assembled document and
 * asks the host to save it. A rewrite request records an identity that later receipts have to
 * match, and a matching receipt completes the stored waiter. Where a call may destroy this object,
 * a weak pointer is tested before its state is used again.
 */
#include "features/notes/editor/host/EditorPageMessages.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/async/Clock.h"
#include "base/json/BridgeValues.h"
#include "features/notes/document/rules/NoteHistoryComparisonReason.h"
#include "features/notes/editor/host/EditorHostPageHelpers.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorNoteImages.h"
#include "features/notes/editor/host/EditorPageMessagesHost.h"
#include "features/notes/editor/host/NoteRewriteCoordinator.h"
#include "features/notes/editor/rules/EditDocument.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Passes the bounds 0 and kMaxSafeInteger; an empty result is what callers treat as a missing or
// unusable number.
std::optional<std::int64_t> integerAt(const json& object, std::string_view key) {
  return integer(member(object, key), 0, kMaxSafeInteger);
}

// The type test comes first because get<std::string>() throws on another JSON type; a number 5
// under the key gives nullopt instead. The result is a copy, so it stays valid after the payload
// is gone.
std::optional<std::string> stringCopyAt(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Two integers match when both are absent or both equal.
bool integersMatch(const json& left, std::string_view leftKey, const json& right,
                   std::string_view rightKey) {
  return integerAt(left, leftKey) == integerAt(right, rightKey);
}

}  // namespace

// State, clock and host are kept by reference, so all three have to outlive this object.
EditorPageMessages::EditorPageMessages(EditorHostState& state, const Clock& validatorClock,
                                       EditorPageMessagesHost& host)
    : state_(state), validatorClock_(validatorClock), host_(host) {}

// --- READY and snapshot acknowledgements ---

bool EditorPageMessages::handleReady() {
  // Succeeds once: a second READY, or one that arrives before a note is set, returns false. Both
  // fields are set before initialSnapshot, so the host call already sees the page as ready.
  auto& state = state_;
  if (state.ready || !state.note) return false;
  state.ready = true;
  state.initializationStage = InitializationStage::ready;
  host_.initialSnapshot();
  return true;
}

// Recognises an acknowledgement for the retired remote transfer without changing state. Id,
// revision and order version must all agree; the same id with another revision is not a match.
bool EditorPageMessages::isLateRemoteAcknowledgement(const json& payload) const {
  const auto& retired = state_.retiredRemote;
  return retired && stringCopyAt(payload, "transfer_id") == retired->id &&
         integerAt(payload, "revision") == retired->revision &&
         integerAt(payload, "order_version") == retired->order;
}

// Settles the outstanding snapshot from the page's report of what it did with it. True also covers
// reports that are ignored, while false is kept for a disposition that does not fit the state.
bool EditorPageMessages::handleSnapshotPresented(const json& payload) {
  auto& state = state_;
  const auto& outstanding = state.outstandingSnapshot;
  if (!outstanding || (outstanding->reason != "CONFLICT" && outstanding->reason != "REMOTE"))
    return true;
  if (stringCopyAt(payload, "transfer_id") != outstanding->id ||
      integerAt(payload, "revision") != outstanding->revision ||
      integerAt(payload, "order_version") != outstanding->order) {
    // A report about another transfer or version is ignored, and the current snapshot stays
    // outstanding.
    return true;
  }
  const std::string disposition = stringCopyAt(payload, "disposition").value_or("");
  if (auto reason = noteHistoryComparisonReason(disposition)) {
    const auto& witness = state.remoteAdmissionWitness;
    const auto& binding = state.binding;
    // A comparison may start only for a REMOTE snapshot whose witness is clean and still describes
    // the same transfer and binding, with no edit, save, recovery, composition or rewrite under
    // way. For example, a witness taken at local revision 12 fails once the latest revision is 13.
    bool accepted = outstanding->reason == "REMOTE" && witness && witness->clean &&
                    witness->transfer == outstanding->id && binding &&
                    binding->sessionID() == witness->session &&
                    binding->handle() == witness->handle && binding->nonce() == witness->nonce &&
                    witness->local == state.draftState.latestRevision() &&
                    !state.draftState.hasChanges() && !state.saveBusy && !state.recoveryPending &&
                    !state.recoveryHold && !state.releaseRecoveryCommit && !state.composition &&
                    !state.transfer && !state.summary.operation;
    // An unmet condition leaves the snapshot, document and witness as they were.
    if (!accepted) return true;
    // The proof is filled before the resets below, because outstanding and witness are references
    // into the optionals being cleared. Base versions come from the witness and comparison
    // versions from the snapshot.
    NoteHistoryComparisonProof proof;
    proof.session = witness->session;
    proof.handle = witness->handle;
    proof.nonce = witness->nonce;
    proof.transfer = outstanding->id;
    proof.localRevision = witness->local;
    proof.baseRevision = witness->revision;
    proof.baseOrderVersion = witness->order;
    proof.comparisonRevision = outstanding->revision;
    proof.comparisonOrderVersion = outstanding->order;
    proof.reason = *reason;
    state.outstandingSnapshot.reset();
    state.outstandingDocument.reset();
    state.remoteAdmissionWitness.reset();
    state.historyComparisonProof = proof;
    // The proof is already in state when the host is called; a false result from status skips the
    // start of the comparison.
    if (!host_.status(std::string(reasonMessage(*reason)))) return true;
    host_.historyComparisonStarted(proof);
    return true;
  }
  if (disposition == "CONFLICT") {
    // A CONFLICT snapshot can always be dropped this way; a REMOTE one only while local changes or
    // a pending recovery exist.
    bool dropped = outstanding->reason == "CONFLICT" ||
                   (state.draftState.hasChanges() || state.recoveryPending);
    if (!dropped) return false;  // a clean draft should have applied the remote copy
    state.outstandingSnapshot.reset();
    state.outstandingDocument.reset();
    state.remoteAdmissionWitness.reset();
    host_.status("競合・原稿保持");
    return true;
  }
  return false;
}

// --- history ---

void EditorPageMessages::handleHistoryState(const json& payload) {
  auto& state = state_;
  // History reports are ignored while a snapshot is waiting for its acknowledgement.
  if (state.outstandingSnapshot) return;
  auto revision = integerAt(payload, "local_revision");
  const json* canUndo = member(payload, "can_undo");
  const json* canRedo = member(payload, "can_redo");
  // Both flags must be real booleans, since get<bool>() below throws on any other type.
  if (!revision || !editor_host::genuineBool(canUndo) || !editor_host::genuineBool(canRedo)) return;
  state.historyState.accept(*revision, canUndo->get<bool>(), canRedo->get<bool>(),
                            stringCopyAt(payload, "request_id"), state.draftState.latestRevision());
  // The timeout keeps running while a request id is still pending after this report.
  if (state.historyState.pendingRequestID()) return;
  state.historyTimeout.cancel();
}

// --- rewrite history ---

json EditorPageMessages::rewriteHistoryIdentity(const json& payload) const {
  // Copies the raw value whatever its type and gives null for a missing key, so the identity has
  // the same set of keys each time.
  auto given = [&](std::string_view key) {
    const json* value = member(payload, key);
    return value ? *value : json(nullptr);
  };
  // Requires a binding, which the caller checks first. Session, handle and nonce come from it and
  // not from the payload.
  const Binding& binding = *state_.binding;
  return {{"operation_id", given("operation_id")},
          {"local_revision", given("local_revision")},
          {"selection_revision", given("selection_revision")},
          {"candidate_version", given("candidate_version")},
          {"session_id", binding.sessionID()},
          {"document_handle", binding.handle()},
          {"nonce", binding.nonce()},
          {"candidate_id", given("candidate_id")}};
}

// Admits a history operation on an earlier rewrite, then either lets its owner accept it or sets
// up a recovery. False means nothing was recorded; once the identity is stored, each path returns
// true.
bool EditorPageMessages::handleRewriteHistoryRequest(const json& payload) {
  auto& state = state_;
  const std::optional<std::string> operationID = stringCopyAt(payload, "operation_id");
  // The first test matters: without it, a payload lacking operation_id would equal an empty
  // pendingChatUndo and count as coming from chat.
  const bool fromChat = state.pendingChatUndo && operationID == state.pendingChatUndo;
  // Idleness is judged before the request is recorded: a recorded rewrite
  // identity itself counts as an editor draft.
  const bool idle = !state.composition && !host_.hasEditorDraft();
  if (state.rewriteIdentity || !(idle || fromChat) || !state.binding) return false;
  auto candidate = stringCopyAt(payload, "candidate_id");
  if (!candidate) return false;
  auto found = state.rewriteHistoryOwners.find(*candidate);
  if (found == state.rewriteHistoryOwners.end()) return false;
  // Holding a shared pointer keeps the coordinator alive through the calls below, even if the map
  // entry goes away.
  std::shared_ptr<NoteRewriteCoordinator> owner = found->second;
  // The request must be based on the latest draft, and next on the note's current revision and
  // order version.
  if (integerAt(payload, "local_revision") != state.draftState.latestRevision()) return false;
  if (!state.note || !integersMatch(payload, "revision", *state.note, "revision") ||
      !integersMatch(payload, "order_version", *state.note, "order_version")) {
    return false;
  }

  json identity = rewriteHistoryIdentity(payload);
  if (fromChat) state.pendingChatUndo.reset();
  state.rewriteIdentity = identity;
  state.rewritePreparedToken = stringCopyAt(payload, "prepared_token");
  state.activeRewriteHistory = owner;

  WeakPtr<EditorPageMessages> weak = weakFactory_.weakPtr();
  // When the editor is not idle, acceptHistory is not called at all, so a chat undo that meets an
  // open draft goes straight to the recovery path.
  if (idle && owner->acceptHistory(payload, identity, fromChat)) return true;
  if (!weak) return true;
  std::string operation = operationID.value_or("");
  // Hands the owner back as the active history when the recovery is released. It does so only if
  // no rewrite has started and the active entry is still the rejected one for this operation; if
  // "op-8" has replaced "op-7", the callback for "op-7" does nothing.
  auto released = [weak, operation, owner] {
    if (!weak) return;
    auto& state = weak->state_;
    const auto& active = state.activeRewriteHistory;
    if (state.rewriteIdentity || !active || !active->rejectedHistoryOnly() ||
        active->operation() != operation) {
      return;
    }
    state.activeRewriteHistory = owner;
    if (!weak->host_.status(
            "編集履歴の操作を受け付けられませんでした。本文と履歴を保持しています。"))
      return;
    weak->host_.rewriteHistoryAttention(owner);
  };
  auto recovery =
      owner->rejectedHistoryRecovery(payload, identity, host_.rewriteEditor(), std::move(released));
  if (!weak || !recovery) return true;
  state_.activeRewriteHistory = recovery;
  host_.rewriteHistoryAttention(recovery);
  return true;
}

// Matches a receipt to the current rewrite by operation, candidate and version, then to the waiter
// by transfer. A mismatch returns early and leaves the waiter in place for the right receipt.
void EditorPageMessages::handleRewriteReceipt(const json& payload) {
  auto& state = state_;
  if (!state.rewriteIdentity) return;
  const json& identity = *state.rewriteIdentity;
  if (stringCopyAt(payload, "operation_id") != stringCopyAt(identity, "operation_id") ||
      stringCopyAt(payload, "candidate_id") != stringCopyAt(identity, "candidate_id") ||
      !integersMatch(payload, "candidate_version", identity, "candidate_version")) {
    return;
  }
  auto& waiter = state.rewriteReceiptWaiter;
  if (!waiter || stringCopyAt(payload, "transfer_id") != waiter->transfer) return;
  const std::optional<std::string> disposition = stringCopyAt(payload, "disposition");
  if (disposition == "PREPARED") {
    if (waiter->stage != RewriteTransferStage::prepare) return;
    if (!integersMatch(payload, "local_revision", identity, "local_revision")) return;
    // The token is kept because the APPLIED receipt has to repeat it.
    state.rewritePreparedToken = stringCopyAt(payload, "prepared_token");
  } else if (disposition == "APPLIED") {
    if (waiter->stage != RewriteTransferStage::committed) return;
    if (stringCopyAt(payload, "prepared_token") != state.rewritePreparedToken) return;
    if (!integersMatch(payload, "local_revision", identity, "local_revision")) return;
    const auto& expected = state.rewriteExpectedNote;
    if (!expected || !integersMatch(payload, "revision", *expected, "revision") ||
        !integersMatch(payload, "order_version", *expected, "order_version")) {
      return;
    }
    // The expected note becomes current only after the receipt has named its exact revision and
    // order version.
    state.note = *expected;
    if (state.noteImages) state.noteImages->refresh();
  }
  // The waiter is taken out before its callback runs, so the callback can install the next one and
  // a repeated receipt finds none. Dispositions other than the two above also arrive here and
  // complete the waiter with their payload.
  auto taken = std::exchange(state.rewriteReceiptWaiter, std::nullopt);
  if (taken->done) taken->done(payload);
}

// --- selection, draft and composition ---

void EditorPageMessages::handleSelection(const json& payload) {
  auto& state = state_;
  auto local = integerAt(payload, "local_revision");
  if (!local) return;
  state.draftState.observe(*local);
  WeakPtr<EditorPageMessages> weak = weakFactory_.weakPtr();
  if (state.noteImages) {
    state.noteImages->refresh();
    // The refresh may have destroyed this object, so neither state nor host_ may be touched
    // without this test.
    if (!weak) return;
  }
  // A selection carries only a local revision, so the edit id and request are empty here, unlike
  // in handleEditEnd.
  host_.observeRecoveryAuthoring(*local, std::nullopt, nullptr);
  if (!weak) return;
  if (state.pendingChatUndo || host_.hasEditorDraft()) host_.status("未保存");
}

bool EditorPageMessages::handleDraftClean(const json& payload) {
  auto& state = state_;
  if (!state.note) return false;
  auto revision = integerAt(*state.note, "revision");
  auto order = integerAt(*state.note, "order_version");
  if (!revision || !order) return false;
  auto local = integerAt(payload, "local_revision");
  auto baseRevision = integerAt(payload, "base_revision");
  auto baseOrder = integerAt(payload, "base_order_version");
  if (!local || !baseRevision || !baseOrder) return false;
  // Passed to acceptClean along with the revisions, so a clean report during a save, transfer,
  // snapshot or composition is judged as not idle.
  bool idle = !state.readOnly && !state.saveBusy && !state.transfer && !state.outstandingSnapshot &&
              !state.composition;
  if (state.draftState.acceptClean(*local, *baseRevision, *baseOrder, *revision, *order, idle))
    host_.status("保存済み");
  // A well-formed report returns true even when acceptClean turns it down; only the saved status
  // is withheld.
  return true;
}

// Tracks one composition at a time. After START "c1", another START or an END for "c2" returns
// false and "c1" stays open.
bool EditorPageMessages::handleComposition(const json& payload) {
  auto& state = state_;
  if (state.readOnly) return false;
  auto phase = stringCopyAt(payload, "state");
  auto id = stringCopyAt(payload, "composition_id");
  if (!phase || !id) return false;
  if (*phase == "START") {
    if (state.composition) return false;
    state.composition = *id;
    return true;
  }
  if (*phase == "END" || *phase == "CANCEL") {
    if (state.composition != id) return false;
    state.composition.reset();
    // The composition is cleared first, so the host drains remote work with none in progress.
    host_.drainRemote();
    return true;
  }
  return false;
}

// --- edit transfer ---

bool EditorPageMessages::handleEditBegin(const json& payload) {
  auto& state = state_;
  if (state.readOnly || state.saveBusy || state.recoveryPending || state.composition ||
      state.transfer) {
    return false;
  }
  // Throws for a begin that breaks the transfer's rules: the dispatcher
  // refuses the frame.
  state.transfer.emplace(payload, validatorClock_);
  host_.armTimeout();
  return true;
}

bool EditorPageMessages::handleEditChunk(const json& payload) {
  auto& state = state_;
  if (state.composition || !state.transfer) return false;
  state.transfer->append(payload);
  // Each accepted chunk arms the timeout again, after append has taken it.
  host_.armTimeout();
  return true;
}

bool EditorPageMessages::handleEditEnd(const json& payload) {
  auto& state = state_;
  // A recovery that became pending after the transfer began does not stop
  // its end.
  if (state.readOnly || state.composition || state.saveBusy || !state.transfer) return false;
  auto id = stringCopyAt(payload, "transfer_id");
  if (!id) return false;
  json document = state.transfer->finish(*id);
  // The transfer and its timeout are gone before the document is read, so a document refused below
  // needs a new begin.
  state.transfer.reset();
  state.timeout.cancel();
  auto edit = EditDocument::read(document);
  if (!edit || !state.binding) return false;
  // The session is copied before the host call, so the save uses the one in force when the edit
  // ended.
  std::string session = state.binding->sessionID();
  WeakPtr<EditorPageMessages> weak = weakFactory_.weakPtr();
  host_.observeRecoveryAuthoring(edit->localRevision, edit->editID, &edit->request);
  if (!weak) return true;
  // From here handleEditBegin and handleEditEnd return false until the flag is cleared elsewhere.
  state.saveBusy = true;
  state.draftState.observe(edit->localRevision);
  if (!host_.status("保存中…")) return true;
  host_.saveRequested(edit->request, edit->editID, edit->localRevision, std::move(session));
  return true;
}

// --- commands ---

void EditorPageMessages::handleCommand(const std::string& messageID, const json& payload) {
  const json* name = member(payload, "name");
  const json* selection = member(payload, "selection_revision");
  host_.send("COMMAND_RESULT", {{"command_message_id", messageID},
                                {"name", name ? *name : json(nullptr)},
                                {"selection_revision", selection ? *selection : json(nullptr)},
                                {"status", "REJECTED"},
                                {"attachment", nullptr},
                                {"error_code", "USER_CANCELED"}});
  host_.status("この操作はまだ利用できません");
}

}  // namespace norvale
