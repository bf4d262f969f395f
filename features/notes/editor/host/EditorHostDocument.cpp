// The document session of the editor host: binding and revoking a session,
// the one frame sender, the chunked snapshots with their acknowledgements,
// server copies held back while the page is busy, the save round trip and
// the wait for the session's first document.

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
#include "features/notes/editor/host/EditorNoteImages.h"
#include "features/notes/editor/host/EditorPage.h"
#include "features/notes/editor/host/EditorSaveRecovery.h"
#include "features/notes/editor/host/EditorUndoHistory.h"
#include "features/notes/editor/host/NoteImageAuthoringPort.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr std::size_t kSnapshotLimit = 33554432;
constexpr std::size_t kChunkBytes = 65536;

constexpr char kUnreachable[] = "エディター通信を確認できません";
constexpr char kRemoteOffered[] = "他の変更があります・原稿保持";
constexpr char kRemoteUnreconciled[] =
    "他の変更の本文への反映を完了できませんでした。他の変更をこの画面へ安全に反映できませんでした。"
    "現在の原稿を保持し、編集を停止しています。現在の原稿を確認してから、本文を明示的に開き直してく"
    "ださい。（確認コード: NOTE_REMOTE_RECONCILIATION_FAILED）";
constexpr char kSaveUnreconciled[] =
    "保存内容を原稿に反映できませんでした。原稿を保持しています。（NOTE_SAVE_RECONCILIATION_"
    "FAILED）";

std::optional<std::int64_t> wireInteger(const json& object, std::string_view key) {
  return integer(member(object, key), 0, kMaxSafeInteger);
}

bool stringEquals(const json& object, std::string_view key, std::string_view expected) {
  const std::string* value = stringAt(object, key);
  return value && *value == expected;
}

// The payload names exactly this transfer, revision and order version.
bool namesSnapshot(const json& payload, const std::string& id, std::int64_t revision,
                   std::int64_t order) {
  return stringEquals(payload, "transfer_id", id) && wireInteger(payload, "revision") == revision &&
         wireInteger(payload, "order_version") == order;
}

std::string newUUID() {
  return crypto::UUID::random().lowercaseString();
}

// The text a snapshot of `document` carries: the canonical text of
// {"note": document}, written around the note's own text rather than from a
// wrapper object holding a copy of the note. None when the document cannot
// be written as JSON.
std::optional<std::string> snapshotText(const json& document) {
  try {
    const std::string note = canonicalJSONData(document);
    constexpr std::string_view open = "{\"note\":";
    std::string text;
    text.reserve(open.size() + note.size() + 1);
    text.append(open).append(note).push_back('}');
    return text;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// A held copy is kept over `candidate` when it is at least as new.
bool heldIsNewer(const json& held, std::int64_t revision, std::int64_t order) {
  const auto heldRevision = wireInteger(held, "revision");
  const auto heldOrder = wireInteger(held, "order_version");
  if (!heldRevision || !heldOrder) return false;
  return revision < *heldRevision || (revision == *heldRevision && *heldOrder >= order);
}

}  // namespace

// ====================================================================
// Draft and tasks
// ====================================================================

bool EditorHost::hasEditorDraft() const {
  const auto& s = *state_;
  return (s.noteImages && s.noteImages->authoringBusy()) || s.imageAuthoring->busy() ||
         s.rewriteIdentity || s.composition || s.transfer || s.draftState.hasChanges() ||
         s.saveBusy || s.recoveryPending;
}

TaskScope& EditorHost::documentTasks() {
  auto& s = *state_;
  if (!s.documentTasks) s.documentTasks = std::make_unique<TaskScope>(*environment_.executor);
  return *s.documentTasks;
}

// ====================================================================
// Outbound frames
// ====================================================================

void EditorHost::send(std::string_view type, const json& payload) {
  auto& s = *state_;
  if (!s.binding || !s.web) return;

  std::optional<EditorRecoveryCommit> delivered;
  if (s.preparedRecoveryCommit) {
    const EditorRecoveryCommit& commit = *s.preparedRecoveryCommit;
    bool delivers = false;
    if (type == "SAVE_RESULT") {
      delivers =
          stringEquals(payload, "edit_id", commit.edit) && stringEquals(payload, "status", "SAVED");
    } else if (type == "SNAPSHOT_BEGIN" || type == "SNAPSHOT_CHUNK" || type == "SNAPSHOT_END") {
      delivers = stringEquals(payload, "transfer_id", commit.transfer);
    }
    if (delivers) delivered = commit;
  }
  std::optional<std::string> historyRequest;
  if (type == "HISTORY_ACTION") {
    if (const std::string* request = stringAt(payload, "request_id")) historyRequest = *request;
  }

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
  callPage<EditorHost>(
      *s.web, std::move(call), weakFactory_.weakPtr(),
      [session = binding.sessionID(), historyRequest = std::move(historyRequest),
       delivered = std::move(delivered)](EditorHost* self, const PageCallResult& result) {
        if (result.succeeded || !self) return;
        self->frameDeliveryFailed(session, historyRequest, delivered);
      });
}

void EditorHost::frameDeliveryFailed(const std::string& session,
                                     const std::optional<std::string>& historyRequest,
                                     const std::optional<EditorRecoveryCommit>& deliveredCommit) {
  auto& s = *state_;
  if (!s.binding || s.binding->sessionID() != session || s.stopped) return;
  if (deliveredCommit) {
    // Whether the page got the saved edit is now unknown; the recovery
    // decides what follows, so nothing else happens for such a frame.
    if (deliveredCommit->session == session && s.preparedRecoveryCommit &&
        s.preparedRecoveryCommit->transfer == deliveredCommit->transfer) {
      markRecoveryDeliveryUncertain();
    }
    return;
  }
  if (historyRequest && s.historyState.pendingRequestID() == historyRequest) {
    undoHistory_->requestLost(*historyRequest);
    return;
  }
  if (s.applied) {
    status(kUnreachable);
    return;
  }
  initializationFailed("BRIDGE_FAILED");
}

// ====================================================================
// Binding and revoking a session
// ====================================================================

void EditorHost::bind(const json& document, bool readOnly, bool revealSummary) {
  const auto alive = weakFactory_.weakPtr();
  auto& s = *state_;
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
  s.summaryReveal = revealSummary && stringEquals(document, "kind", "ENHANCED");
  s.binding.emplace();
  s.validator.reset();
  if (environment_.validatorClock) {
    s.validator.emplace(*s.binding, *environment_.validatorClock);
  } else {
    s.validator.emplace(*s.binding);
  }
  s.seq = 0;
  s.ready = false;
  s.applied = false;
  s.loaded = false;
  s.stopped = false;
  s.draftState = EditorDraftState();

  setPresentationVisible(true);
  if (s.web) s.web->setVisible(true);
  beginInitialization(since);
  if (!alive || !s.web) return;
  s.web->load(kPageURL);

  // The first snapshot's text is written now, while the page loads in its
  // own process, rather than after READY, when the page waits for it: a
  // 2 MiB note took 10 to 15 ms to write and digest.
  s.initialSnapshotText = snapshotText(*s.note);
  s.initialSnapshotDigest.clear();
  if (s.initialSnapshotText && s.initialSnapshotText->size() <= kSnapshotLimit)
    s.initialSnapshotDigest = digest(*s.initialSnapshotText);
}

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
  if (auto waiter = std::exchange(s.rewriteReceiptWaiter, std::nullopt)) {
    if (waiter->done) waiter->done(std::nullopt);
    if (!alive) return;
  }
  s.rewriteIdentity.reset();
  s.pendingChatUndo.reset();
  s.rewritePreparedToken.reset();
  s.rewriteExpectedNote.reset();

  if (auto waiter = std::exchange(s.initialAdmissionWaiter, std::nullopt)) {
    waiter->done(false);
    if (!alive) return;
  }
  s.initialAdmissionRevision.reset();

  if (callbacks_.onRevoked) {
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

  s.initializationTask.cancel();
  environment_.views->setFailureLabelHidden(true);
  s.stopped = true;

  s.binding.reset();
  s.validator.reset();
  s.note.reset();
  s.initialSnapshotText.reset();
  s.initialSnapshotDigest.clear();
  s.pendingRemote.reset();
  s.transfer.reset();
  s.outstandingSnapshot.reset();
  s.composition.reset();
  s.saveBusy = false;
  s.recoveryPending = false;
  s.pendingComparison.reset();
  s.outstandingDocument.reset();
  s.ready = false;
  s.applied = false;
  s.timeout.cancel();

  setPresentationVisible(false);
  if (s.webCreated && s.web) s.web->setVisible(false);
}

// ====================================================================
// Snapshots
// ====================================================================

void EditorHost::initialSnapshot() {
  auto& s = *state_;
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

void EditorHost::snapshot(const json& document, std::string_view reason,
                          std::optional<std::string> editID,
                          std::optional<std::int64_t> localRevision,
                          std::optional<std::string> transferID) {
  if (state_->remoteFailureTerminal) return;
  std::optional<std::string> text = snapshotText(document);
  if (!text) {
    resetHistory();
    fail();
    return;
  }
  snapshotOfText(document, reason, std::move(editID), localRevision, std::move(transferID),
                 std::move(*text), "");
}

void EditorHost::snapshotOfText(const json& document, std::string_view reason,
                                std::optional<std::string> editID,
                                std::optional<std::int64_t> localRevision,
                                std::optional<std::string> transferID, std::string text,
                                std::string sha256) {
  auto& s = *state_;
  if (s.remoteFailureTerminal) return;
  // A new document makes the page's undo and redo state obsolete.
  resetHistory();

  const auto revision = wireInteger(document, "revision");
  const auto order = wireInteger(document, "order_version");
  if (text.size() > kSnapshotLimit || !revision || !order) {
    fail();
    return;
  }
  if (sha256.empty()) sha256 = digest(text);

  const std::string id = transferID ? std::move(*transferID) : newUUID();

  s.remoteAdmissionWitness.reset();
  if (reason == "REMOTE" && s.binding && s.note) {
    const auto shownRevision = wireInteger(*s.note, "revision");
    const auto shownOrder = wireInteger(*s.note, "order_version");
    if (shownRevision && shownOrder) {
      const bool clean = s.draftState.cleanRevision() >= s.draftState.latestRevision() &&
                         !s.saveBusy && !s.recoveryPending && !s.recoveryHold &&
                         !s.releaseRecoveryCommit && !s.composition && !s.transfer &&
                         !s.summary.operation;
      s.remoteAdmissionWitness = EditorHostState::RemoteAdmissionWitness{
          s.binding->sessionID(),        s.binding->handle(), s.binding->nonce(), id,
          s.draftState.latestRevision(), *shownRevision,      *shownOrder,        clean};
    }
  }

  s.outstandingSnapshot = EditorHostState::OutstandingSnapshot{
      id, *revision, *order, std::string(reason), editID, localRevision};
  s.outstandingDocument = document;

  const std::size_t chunks = (text.size() + kChunkBytes - 1) / kChunkBytes;
  send("SNAPSHOT_BEGIN",
       {{"transfer_id", id},
        {"bytes", text.size()},
        {"sha256", sha256},
        {"chunks", chunks},
        {"reason", reason},
        {"edit_id", editID ? json(*editID) : json(nullptr)},
        {"submitted_local_revision", localRevision ? json(*localRevision) : json(nullptr)}});
  const std::string_view bytes = text;
  for (std::size_t index = 0; index < chunks; ++index) {
    send("SNAPSHOT_CHUNK",
         {{"transfer_id", id},
          {"index", index},
          {"base64", crypto::base64(bytes.substr(index * kChunkBytes, kChunkBytes))}});
  }
  send("SNAPSHOT_END", {{"transfer_id", id}});
}

bool EditorHost::acceptSnapshotApplied(const json& payload) {
  const auto alive = weakFactory_.weakPtr();
  auto& s = *state_;
  if (s.remoteFailureTerminal || !s.outstandingSnapshot ||
      s.outstandingSnapshot->reason == "CONFLICT") {
    return false;
  }
  const EditorHostState::OutstandingSnapshot taken = *s.outstandingSnapshot;
  if (!namesSnapshot(payload, taken.id, taken.revision, taken.order)) return false;

  std::optional<json> document = std::exchange(s.outstandingDocument, std::nullopt);
  s.outstandingSnapshot.reset();
  s.remoteAdmissionWitness.reset();
  if (document) s.note = std::move(*document);
  if (s.noteImages) s.noteImages->refresh();

  if (!s.applied) s.initialAdmissionRevision = s.draftState.latestRevision();
  s.applied = true;
  s.initializationStage = InitializationStage::applied;
  s.initializationTask.cancel();

  revealLoadedBody(taken.reason == "INITIAL");
  if (!alive) return true;

  if (taken.reason == "COMMIT" && taken.editID && taken.localRevision && s.binding) {
    if (auto cancel = std::exchange(s.deliveryDeadlineCancel, nullptr)) cancel();
    bool released = false;
    if (s.preparedRecoveryCommit && s.preparedRecoveryCommit->transfer == taken.id) {
      s.releaseRecoveryCommit = std::exchange(s.preparedRecoveryCommit, std::nullopt);
      released = true;
    }
    s.draftState.committed(*taken.localRevision);
    s.saveBusy = false;
    if (callbacks_.onSaveApplied) {
      auto onSaveApplied = callbacks_.onSaveApplied;
      onSaveApplied(*taken.editID, *taken.localRevision, s.binding->sessionID());
      if (!alive) return true;
    }
    if (released && callbacks_.onRecoveryInputRelease) {
      auto onRelease = callbacks_.onRecoveryInputRelease;
      onRelease(s.draftState.latestRevision());
      if (!alive) return true;
    }
  } else if (taken.reason == "INITIAL") {
    s.saveBusy = false;
  }

  const char* text = s.pendingChatUndo || hasEditorDraft() ? "未保存"
                     : s.readOnly                          ? "閲覧専用"
                                                           : "保存済み";
  if (!status(text)) return true;

  if (taken.reason == "INITIAL" && callbacks_.onRewriteBindingAccepted) {
    auto onAccepted = callbacks_.onRewriteBindingAccepted;
    onAccepted();
    if (!alive) return true;
  }
  finishInitialAdmission();
  if (!alive) return true;
  drainRemote();
  return true;
}

bool EditorHost::acceptSnapshotRejection(const json& payload) {
  return acceptUnmergedRemote(payload) || acceptRefusedSave(payload) ||
         acceptUnreadTransfer(payload);
}

bool EditorHost::acceptUnmergedRemote(const json& payload) {
  auto& s = *state_;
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
  status(kRemoteUnreconciled);
  return true;
}

bool EditorHost::acceptRefusedSave(const json& payload) {
  auto& s = *state_;
  const auto& outstanding = s.outstandingSnapshot;
  if (!outstanding || outstanding->reason != "COMMIT" ||
      !namesSnapshot(payload, outstanding->id, outstanding->revision, outstanding->order) ||
      !outstanding->editID || !stringEquals(payload, "edit_id", *outstanding->editID) ||
      !outstanding->localRevision ||
      wireInteger(payload, "submitted_local_revision") != outstanding->localRevision ||
      !stringEquals(payload, "code", "NOTE_SAVE_RECONCILIATION_FAILED") || !s.binding) {
    return false;
  }
  const EditorHostState::OutstandingSnapshot taken = *outstanding;
  s.outstandingSnapshot.reset();
  s.outstandingDocument.reset();
  s.saveBusy = false;

  if (s.preparedRecoveryCommit && s.preparedRecoveryCommit->transfer == taken.id) {
    if (auto cancel = std::exchange(s.deliveryDeadlineCancel, nullptr)) cancel();
    s.releaseRecoveryCommit = s.preparedRecoveryCommit;
    documentTasks().spawn(releaseRejectedDelivery(*s.preparedRecoveryCommit, *taken.editID,
                                                  *taken.localRevision, s.binding->sessionID()));
    return true;
  }
  const auto alive = weakFactory_.weakPtr();
  if (callbacks_.onSaveRejected) {
    auto onSaveRejected = callbacks_.onSaveRejected;
    onSaveRejected(*taken.editID, *taken.localRevision, s.binding->sessionID());
    if (!alive) return true;
  }
  status(kSaveUnreconciled);
  return true;
}

// A page that could not read a transfer at all (its start broke the rules,
// or frames were lost on the way) never learnt the note's numbers and sends
// its own, so only the transfer id (and a saved edit's own numbers, when it
// sends them) can name the transfer. Waiting for an answer that will not come
// helps no one: the transfer fails now as its deadline would fail it.
bool EditorHost::acceptUnreadTransfer(const json& payload) {
  auto& s = *state_;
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
    markRecoveryDeliveryUncertain();
    return true;
  }
  fail();
  return true;
}

Task<void> EditorHost::releaseRejectedDelivery(EditorRecoveryCommit commit, std::string editID,
                                               std::int64_t localRevision, std::string session) {
  const auto alive = weakFactory_.weakPtr();
  std::optional<NoteInputReleaseObservation> observation;
  try {
    observation = co_await releaseRecoveryInput("REJECTED");
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    // Not released: the page may still hold the input.
  }
  if (!alive) co_return;
  auto& s = *state_;
  if (!observation) {
    markRecoveryDeliveryUncertain();
    co_return;
  }
  if (!s.preparedRecoveryCommit || s.preparedRecoveryCommit->transfer != commit.transfer ||
      !s.binding || s.binding->sessionID() != commit.session) {
    co_return;
  }
  if (!observation->released) {
    markRecoveryDeliveryUncertain();
    co_return;
  }
  s.releaseRecoveryCommit.reset();
  s.recoveryHold.reset();
  s.preparedRecoveryCommit.reset();
  if (callbacks_.onSaveRejected) {
    auto onSaveRejected = callbacks_.onSaveRejected;
    onSaveRejected(editID, localRevision, session);
  }
}

// ====================================================================
// Server copies
// ====================================================================

void EditorHost::remote(const json& document) {
  auto& s = *state_;
  const auto revision = wireInteger(document, "revision");
  if (s.stopped || !revision) return;
  if (s.note) {
    // A copy is news when its revision is newer, or when only its block
    // order moved on (same revision, greater order version).
    const auto shownRevision = wireInteger(*s.note, "revision");
    if (shownRevision) {
      const auto order = wireInteger(document, "order_version");
      const auto shownOrder = wireInteger(*s.note, "order_version");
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
  if (blocked) {
    bufferRemote(document);
    return;
  }
  if (hasEditorDraft()) {
    const auto alive = weakFactory_.weakPtr();
    if (!status(kRemoteOffered) || !alive) return;
  }
  snapshot(document, "REMOTE", std::nullopt, std::nullopt, std::nullopt);
}

void EditorHost::bufferRemote(const json& document) {
  auto& s = *state_;
  const auto revision = wireInteger(document, "revision");
  const auto order = wireInteger(document, "order_version");
  if (!revision || !order) return;
  if (s.pendingRemote && heldIsNewer(*s.pendingRemote, *revision, *order)) return;
  s.pendingRemote = document;
}

void EditorHost::drainRemote() {
  auto& s = *state_;
  if (s.rewriteIdentity || s.pendingChatUndo || s.stopped || s.remoteFailureTerminal ||
      s.historyComparisonProof || s.recoveryHold || s.releaseRecoveryCommit || s.composition ||
      s.transfer || s.outstandingSnapshot || s.summary.operation) {
    return;
  }
  if (auto comparison = std::exchange(s.pendingComparison, std::nullopt)) {
    snapshot(*comparison, "CONFLICT", std::nullopt, std::nullopt, std::nullopt);
    return;
  }
  if (s.saveBusy || s.recoveryPending) return;
  if (auto held = std::exchange(s.pendingRemote, std::nullopt)) remote(*held);
}

void EditorHost::retireOutstandingRemote(bool terminal, bool nativeProtocolFailure) {
  auto& s = *state_;
  if (!s.outstandingSnapshot || s.outstandingSnapshot->reason != "REMOTE") return;
  const EditorHostState::OutstandingSnapshot retired = *s.outstandingSnapshot;
  if (s.outstandingDocument) {
    s.retiredRemoteDocument = s.outstandingDocument;
    bufferRemote(*s.outstandingDocument);
  }
  if (terminal && s.binding) {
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

// ====================================================================
// The save round trip
// ====================================================================

void EditorHost::committed(const json& document, std::string editID, std::int64_t localRevision,
                           std::string session) {
  auto& s = *state_;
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
    if (commit.edit != editID || commit.local != localRevision || commit.session != session ||
        commit.revision != *revision || commit.order != *order) {
      return;
    }
    saveRecovery_->armDelivery(commit);
    transferID = commit.transfer;
  }
  s.saveBusy = true;
  send("SAVE_RESULT", {{"edit_id", editID},
                       {"status", "SAVED"},
                       {"revision", *revision},
                       {"order_version", *order},
                       {"error_code", nullptr}});
  snapshot(document, "COMMIT", std::move(editID), localRevision, std::move(transferID));
}

// ====================================================================
// Initial admission
// ====================================================================

bool EditorHost::initialAdmissionHolds() const {
  const auto& s = *state_;
  return s.initialAdmissionRevision &&
         *s.initialAdmissionRevision == s.draftState.latestRevision() && !s.pendingChatUndo &&
         !hasEditorDraft() && !s.composition;
}

Task<bool> EditorHost::waitForInitialAdmission(std::string session,
                                               std::function<bool()> isCurrent) {
  auto& s = *state_;
  if (!isCurrent || !isCurrent() || !s.binding || s.binding->sessionID() != session || s.stopped ||
      s.initializationFailureCode) {
    co_return false;
  }
  if (s.applied) co_return initialAdmissionHolds();
  // One caller at a time.
  if (s.initialAdmissionWaiter) co_return false;

  const std::uint64_t ticket = ++s.lastInitialAdmissionTicket;
  CompletionAwaiter<bool> admitted([this, alive = weakFactory_.weakPtr(), session, isCurrent,
                                    ticket](Completion<bool> completion,
                                            const TaskContext&) -> std::function<void()> {
    state_->initialAdmissionWaiter = EditorHostState::InitialAdmissionWaiter{
        session, isCurrent, [completion](bool admitted) { completion.resolve(admitted); }, ticket};
    // A caller that stops waiting gives its place up.
    return [alive, ticket, completion] {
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
  if (auto waiter = std::exchange(state_->initialAdmissionWaiter, std::nullopt))
    waiter->done(false);
}

}  // namespace norvale
