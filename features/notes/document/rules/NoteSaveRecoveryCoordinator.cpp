/*
 * Carries one note save at a time from sending to a settled outcome, and keeps it when the outcome
 * is unclear. begin() stores the envelope and send() starts runSend(), which sends it, checks the
 * reply and hands the stored note to the host; the editor's verdict then arrives through
 * applied(), rejected() or deliveryFailed(). Failures become a conflict, a rejection or an unknown
 * outcome, from which retry() or loadLatest() may go on. Each started step takes a ticket, and
 * code resuming after a wait or a host callback must check it again before touching state.
 * snapshot() gives the page its view of all this.
 */
#include "features/notes/document/rules/NoteSaveRecoveryCoordinator.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Sleep.h"
#include "base/check/ExceptionAs.h"
#include "features/notes/document/rules/NoteRecoveryAccessPolicy.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/failures/NoteSaveDeliveryFailure.h"
#include "features/session/failures/NoteSaveRecoveryFailure.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using nlohmann::json;
using Include = ConnectionFailure::IncludeHTTPMetadataInMessage;

constexpr std::string_view kRetryingMessage =
    "同じ保存内容の結果を確認しています。原稿は保持しています。";
constexpr std::string_view kApplyingMessage = "保存された内容を、この原稿へ反映しています。";
constexpr std::string_view kConflictMessage =
    "保存対象とサーバーの内容が変わりました。原稿を保持しています。最新の内容を比較してから選んで"
    "ください。";
// Used once delivery to the editor is uncertain. It offers no resend, in line with retry() and
// canRetry, which both refuse in that state.
constexpr std::string_view kUncertainTail =
    "自動再送はしていません。警告を確認して最新の本文を開いてください。";
// Used for other unknown outcomes, where resending the same bytes is still offered.
constexpr std::string_view kUnknownTail =
    "原稿を保持しています。同じ保存内容で結果を確認するか、警告を確認して最新の内容を開いてくださ"
    "い。";
constexpr std::string_view kComparisonFailedMessage =
    "最新の内容を取得できませんでした。原稿を保持しています。接続を確認してから、最新の内容を開い"
    "てください。";
constexpr std::string_view kLoadingLatestUntilLoadedMessage =
    "最新の内容を読み込んでいます。読み込みが完了するまで原稿は保持します。";
constexpr std::string_view kLatestFailedMessage =
    "最新の内容を開けませんでした。元の原稿を保持しています。接続を確認して、もう一度お試しくださ"
    "い。";
// How often, and how far apart, a stored save's hand-off to the editor is
// checked before its outcome is called unknown: apart by more than the
// editor's own interval between revision reports.
constexpr int kCommitCheckAttempts = 6;
// Six attempts have five pauses between them, so the editor gets at least 5 x 250 = 1250 ms to
// settle.
constexpr std::chrono::milliseconds kCommitCheckPause{250};
constexpr std::string_view kSaveOperation = "ノートの保存確認";
constexpr std::string_view kLatestShowOperation = "最新の本文の表示";

// One service answer that settles the save as not stored. `conflict` picks the conflict phase and
// a fetch of the current note for comparison; otherwise the phase is rejected.
struct Refusal {
  std::int64_t status;
  std::string_view code;
  bool conflict;
  std::string_view message;
};

// Status and code must both match: a 409 with "EDIT_CONFLICT" is a conflict, a 409 with
// "IDEMPOTENCY_CONFLICT" a rejection, and a 409 with another code falls through to the unknown
// outcome.
constexpr Refusal kRefusals[] = {
    {400, "INVALID_REQUEST", false,
     "保存要求の形式を受け付けられませんでした。原稿を保持しています。最新の内容を確認してから、"
     "もう一度編集してください。"},
    {409, "IDEMPOTENCY_CONFLICT", false,
     "保存操作の識別子と内容が一致しませんでした。原稿を保持しています。別の識別子で再送せず、最新"
     "の内容を確認してください。"},
    {413, "OUTPUT_SIZE_LIMIT", false,
     "保存する内容が上限を超えました。原稿を保持しています。最新の内容を開く前に、必要な原稿を手元"
     "に残してください。"},
    {409, "EDIT_CONFLICT", true, kConflictMessage},
    {410, "NOTE_REVISION_UNAVAILABLE", true, kConflictMessage},
};

std::exception_ptr reconciliationFailure() {
  return std::make_exception_ptr(NoteSaveRecoveryFailure());
}

}  // namespace

NoteSaveRecoveryCoordinator::NoteSaveRecoveryCoordinator(Executor& executor,
                                                         std::unique_ptr<NoteSaveRecoveryHost> host)
    : host_(std::move(host)), scope_(executor) {}

NoteSaveRecoveryCoordinator::~NoteSaveRecoveryCoordinator() = default;

// These texts go out as "phase" in the snapshot, so changing one changes what the page receives.
std::string_view NoteSaveRecoveryCoordinator::phase() const {
  switch (phase_) {
    case Phase::hidden:
      return "HIDDEN";
    case Phase::retrying:
      return "RETRYING";
    case Phase::applying:
      return "APPLYING";
    case Phase::unknown:
      return "UNKNOWN";
    case Phase::conflict:
      return "CONFLICT";
    case Phase::rejected:
      return "REJECTED";
  }
  return "HIDDEN";
}

// Null after retire(), so late steps stay silent towards the host. Call it afresh after each
// callback, since that callback may have retired the coordinator.
NoteSaveRecoveryHost* NoteSaveRecoveryCoordinator::reportsTo() const {
  return retired_ ? nullptr : host_.get();
}

bool NoteSaveRecoveryCoordinator::isCurrent(const NoteSaveRecoveryOwner& owner) const {
  return host_->saveOwnerCurrent(owner);
}

bool NoteSaveRecoveryCoordinator::isReady(const NoteSaveEnvelope& envelope) const {
  return host_->resendReady(envelope);
}

bool NoteSaveRecoveryCoordinator::isLatestReady(const NoteSaveEnvelope& envelope) const {
  return host_->latestReady(envelope);
}

// For use after dropTask(), when there is no ticket left to compare and accepted() would be false.
bool NoteSaveRecoveryCoordinator::stillPending(const NoteSaveEnvelope& envelope) const {
  return !retired_ && pending_ && pending_->operation() == envelope.operation() &&
         isCurrent(envelope.owner());
}

// Adds the ticket to stillPending(): a resend has the same operation id as the first send, so the
// id alone cannot tell an outdated step from the running one.
bool NoteSaveRecoveryCoordinator::accepted(const NoteSaveEnvelope& envelope, Ticket ticket) const {
  return !retired_ && pending_ && pending_->operation() == envelope.operation() &&
         flight_ == ticket && isCurrent(envelope.owner());
}

// The epoch moves before the host hears of it, so a snapshot taken inside the callback already has
// the new number. The callback may clear or retire this object; callers check again afterwards.
void NoteSaveRecoveryCoordinator::changed() {
  ++epoch_;
  if (NoteSaveRecoveryHost* host = reportsTo()) host->saveRecoveryChanged();
}

void NoteSaveRecoveryCoordinator::clearMetadata() {
  errorCode_.reset();
  httpStatus_.reset();
  requestID_.reset();
}

// Forgets the step without cancelling it. With flight_ empty, a step still running fails
// accepted() at its next check and stops there.
void NoteSaveRecoveryCoordinator::dropTask() {
  flight_.reset();
  task_ = {};
}

// Ignored while another save is pending, so an unresolved save is not overwritten by a newer one.
void NoteSaveRecoveryCoordinator::begin(NoteSaveEnvelope envelope) {
  if (retired_ || pending_ || !isCurrent(envelope.owner())) return;
  pending_.emplace(std::move(envelope));
  send(*pending_);
}

void NoteSaveRecoveryCoordinator::send(const NoteSaveEnvelope& envelope) {
  if (flight_ || retired_ || !isCurrent(envelope.owner())) return;
  const Ticket ticket = ++lastTicket_;
  flight_ = ticket;
  // A first send stays out of sight; only after a failure or a retry has made the notice visible
  // does it show the retrying phase.
  if (visible_) {
    phase_ = Phase::retrying;
    message_ = kRetryingMessage;
    clearMetadata();
  }
  // A copy: the change handler may retire the coordinator and drop pending_.
  NoteSaveEnvelope sent = envelope;
  changed();
  if (!accepted(sent, ticket)) return;
  task_ = scope_.spawn(runSend(std::move(sent), ticket));
}

Task<void> NoteSaveRecoveryCoordinator::runSend(NoteSaveEnvelope envelope, Ticket ticket) {
  // The scope that owns this frame dies with the coordinator, so `this` is
  // valid whenever the frame runs.
  json reply;
  std::exception_ptr failure;
  try {
    // Only to prove the bytes still match their digest before anything leaves.
    (void)envelope.request();
    // Each wait below is followed by a check of the ticket, because the save may have been
    // abandoned, retired or taken over meanwhile.
    reply = co_await host_->sendSave(envelope);
    if (!accepted(envelope, ticket)) co_return;
    // A reply that does not show the save stored is no result of it.
    if (!envelope.savedResult(reply)) throw HTTPFailure(0);
    // Both checks fail while the editor's text moves under them (a key
    // typed while the stored note is compared or the editor's input held):
    // they are made again once the editor has reported its newest revision.
    // Given up, the stored save would never reach the editor, and the editor
    // would never send what was typed after it.
    bool committed = false;
    for (int attempt = 0; !committed && attempt < kCommitCheckAttempts; ++attempt) {
      if (attempt > 0) {
        co_await sleepFor(ClockKind::uptime, kCommitCheckPause);
        if (!accepted(envelope, ticket)) co_return;
      }
      const bool ok = co_await host_->preflightCommit(reply, envelope);
      if (!accepted(envelope, ticket)) co_return;
      // A failed preflight skips this call and a failed prepare leaves `committed` false; both
      // lead to another attempt, which starts again from the preflight.
      if (ok) committed = co_await host_->prepareCommit(reply, envelope);
    }
    if (!committed) throw NoteSaveRecoveryFailure();
  } catch (...) {
    failure = std::current_exception();
  }
  // Handled outside the catch block, where the exception is held by pointer, so the failure path
  // runs after the handler has ended.
  if (failure) {
    classifySendFailure(envelope, ticket, failure);
    co_return;
  }
  if (!accepted(envelope, ticket)) co_return;
  // The network part is over and the ticket is given up before the commit, so the checks from here
  // on use stillPending().
  dropTask();
  phase_ = Phase::applying;
  message_ = kApplyingMessage;
  clearMetadata();
  changed();
  if (!stillPending(envelope)) co_return;
  // True means the editor has been handed the note, and the phase stays applying until its verdict
  // comes. False, or a host no longer reported to, goes to the unknown outcome, which itself does
  // nothing once the save is gone.
  if (NoteSaveRecoveryHost* host = reportsTo(); host && host->commitSave(reply, envelope))
    co_return;
  unknownOutcome(envelope, reconciliationFailure());
}

void NoteSaveRecoveryCoordinator::classifySendFailure(const NoteSaveEnvelope& envelope,
                                                      Ticket ticket, std::exception_ptr error) {
  if (!accepted(envelope, ticket)) return;
  dropTask();
  // Denied access is left to the host: the save stays pending and no notice is raised here.
  if (NoteRecoveryAccessPolicy::denies(error)) {
    if (NoteSaveRecoveryHost* host = reportsTo()) host->saveAccessDenied(error);
    return;
  }
  visible_ = true;
  const HTTPFailure* http = exceptionAs<HTTPFailure>(error);
  if (http == nullptr) {
    httpStatus_.reset();
    requestID_.reset();
    unknownOutcome(envelope, error);
    return;
  }
  httpStatus_.reset();
  if (http->status() >= 100 && http->status() <= 599) httpStatus_ = http->status();
  requestID_ = http->requestID();
  for (const Refusal& refusal : kRefusals) {
    if (http->status() != refusal.status || http->safeCode() != refusal.code) continue;
    phase_ = refusal.conflict ? Phase::conflict : Phase::rejected;
    errorCode_ = std::string(refusal.code);
    message_ = refusal.message;
    changed();
    // Started after changed(), so the host sees the conflict first and the comparison later.
    if (refusal.conflict) fetchComparison(envelope);
    return;
  }
  unknownOutcome(envelope, error);
}

// Keeps the save pending, since the service may have stored it even though no usable answer
// arrived.
void NoteSaveRecoveryCoordinator::unknownOutcome(const NoteSaveEnvelope& envelope,
                                                 std::exception_ptr error) {
  if (!stillPending(envelope)) return;
  // Only ever set here, never reset: a later failure of another type must not bring the resend
  // back. rejected() and clear() are the places that lift it.
  if (exceptionIs<NoteSaveDeliveryFailure>(error)) deliveryUncertain_ = true;
  phase_ = Phase::unknown;
  visible_ = true;
  const ConnectionFailure described =
      ConnectionFailure::describe(error, kSaveOperation, Include::yes);
  message_ = described.message;
  message_.append(deliveryUncertain_ ? kUncertainTail : kUnknownTail);
  errorCode_ = described.code;
  httpStatus_ = described.httpStatus;
  requestID_ = described.requestID;
  changed();
  // Checked again because changed() may have ended the save, in which case its transport failure
  // is no longer reported.
  if (stillPending(envelope) && ConnectionFailure::isTransport(error)) {
    if (NoteSaveRecoveryHost* host = reportsTo()) host->saveTransportFailed(error);
  }
}

// Runs in the conflict phase and leaves that phase alone, so the user can still open the latest
// note if the comparison fails.
void NoteSaveRecoveryCoordinator::fetchComparison(const NoteSaveEnvelope& envelope) {
  if (flight_ || retired_ || !isCurrent(envelope.owner())) return;
  const Ticket ticket = ++lastTicket_;
  flight_ = ticket;
  NoteSaveEnvelope fetched = envelope;
  changed();
  if (!accepted(fetched, ticket)) return;
  task_ = scope_.spawn(runComparison(std::move(fetched), ticket));
}

Task<void> NoteSaveRecoveryCoordinator::runComparison(NoteSaveEnvelope envelope, Ticket ticket) {
  json note;
  std::exception_ptr failure;
  try {
    note = co_await host_->readLatest(envelope);
    if (!accepted(envelope, ticket)) co_return;
    // The note has to be no older than the save's base, but need not be past it: this is a plain
    // read, not the answer to the save.
    if (!envelope.validResult(note)) throw HTTPFailure(0);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!accepted(envelope, ticket)) co_return;
  dropTask();
  if (failure) {
    if (NoteRecoveryAccessPolicy::denies(failure)) {
      if (NoteSaveRecoveryHost* host = reportsTo()) host->saveAccessDenied(failure);
      co_return;
    }
    message_ = kComparisonFailedMessage;
    if (NoteSaveRecoveryHost* host = reportsTo(); host && ConnectionFailure::isTransport(failure))
      host->saveTransportFailed(failure);
    changed();
    co_return;
  }
  if (NoteSaveRecoveryHost* host = reportsTo()) host->showComparison(note, envelope);
  changed();
}

// `operation` and `epoch` come from the snapshot the user acted on. If that showed epoch 12 and a
// change has since made it 13, the request is dropped, so a click on an outdated notice does
// nothing.
void NoteSaveRecoveryCoordinator::retry(std::string_view operation, std::int64_t epoch) {
  if (!pending_ || pending_->operation() != operation || epoch != epoch_) return;
  if (phase_ != Phase::unknown || deliveryUncertain_ || flight_) return;
  if (!isCurrent(pending_->owner()) || !isReady(*pending_) || retired_) return;
  visible_ = true;
  send(*pending_);
}

// Discarding the draft needs `confirmed`. Unlike retry(), this is open to conflicts, rejections
// and uncertain delivery, because it sends nothing.
void NoteSaveRecoveryCoordinator::loadLatest(std::string_view operation, std::int64_t epoch,
                                             bool confirmed) {
  if (!confirmed || !pending_ || pending_->operation() != operation || epoch != epoch_) return;
  if (flight_) return;
  if (phase_ != Phase::unknown && phase_ != Phase::conflict && phase_ != Phase::rejected) return;
  if (!isCurrent(pending_->owner()) || !isLatestReady(*pending_) || retired_) return;
  const Ticket ticket = ++lastTicket_;
  flight_ = ticket;
  message_ = kLoadingLatestUntilLoadedMessage;
  NoteSaveEnvelope loaded = *pending_;
  // The phase is unchanged during the load, and flight_ makes both snapshot buttons unavailable
  // until it ends.
  changed();
  if (!accepted(loaded, ticket)) return;
  task_ = scope_.spawn(runLatest(std::move(loaded), ticket));
}

Task<void> NoteSaveRecoveryCoordinator::runLatest(NoteSaveEnvelope envelope, Ticket ticket) {
  std::exception_ptr failure;
  try {
    // Preparation comes before the read, so nothing is fetched when the host declines.
    const bool prepared = co_await host_->prepareLatest(envelope);
    if (!prepared) throw NoteSaveRecoveryFailure();
    if (!accepted(envelope, ticket)) co_return;
    json note = co_await host_->readLatest(envelope);
    if (!accepted(envelope, ticket)) co_return;
    if (!envelope.validResult(note)) throw HTTPFailure(0);
    NoteSaveRecoveryHost* host = reportsTo();
    if (host == nullptr || !host->openLatest(note, envelope)) throw NoteSaveRecoveryFailure();
    // Leaves out the owner check that accepted() makes: once the note is open the save is
    // finished, even if opening it changed which owner is current.
    if (!retired_ && pending_ && pending_->operation() == envelope.operation() &&
        flight_ == ticket) {
      clear();
    }
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!accepted(envelope, ticket)) co_return;
  dropTask();
  if (NoteRecoveryAccessPolicy::denies(failure)) {
    if (NoteSaveRecoveryHost* host = reportsTo()) host->saveAccessDenied(failure);
    co_return;
  }
  // A refusal by the host gets its own described message and code; other failures get the general
  // message and keep the code of the earlier save failure.
  if (exceptionIs<NoteSaveRecoveryFailure>(failure)) {
    const ConnectionFailure described =
        ConnectionFailure::describe(failure, kLatestShowOperation, Include::yes);
    errorCode_ = described.code;
    httpStatus_ = described.httpStatus;
    requestID_ = described.requestID;
    message_ = described.message;
  } else {
    message_ = kLatestFailedMessage;
  }
  if (NoteSaveRecoveryHost* host = reportsTo(); host && ConnectionFailure::isTransport(failure))
    host->saveTransportFailed(failure);
  changed();
}

// Ties a verdict to the pending save by edit id, local revision and session, so a late report
// about an earlier edit has no effect.
bool NoteSaveRecoveryCoordinator::verdictApplies(std::string_view editID,
                                                 std::int64_t localRevision,
                                                 std::string_view session) const {
  return !retired_ && pending_ && pending_->editID() == editID &&
         pending_->localRevision() == localRevision && pending_->owner().sessionID == session &&
         isCurrent(pending_->owner());
}

void NoteSaveRecoveryCoordinator::applied(std::string_view editID, std::int64_t localRevision,
                                          std::string_view session) {
  if (!verdictApplies(editID, localRevision, session)) return;
  // Besides the applying phase, a verdict counts after uncertain delivery: the editor may have
  // received the note after all, and its word then settles the save.
  if (phase_ != Phase::applying && !(phase_ == Phase::unknown && deliveryUncertain_)) return;
  clear();
}

void NoteSaveRecoveryCoordinator::rejected(std::string_view editID, std::int64_t localRevision,
                                           std::string_view session) {
  if (!verdictApplies(editID, localRevision, session)) return;
  if (phase_ != Phase::applying && !(phase_ == Phase::unknown && deliveryUncertain_)) return;
  dropTask();
  // The editor has answered, so delivery is no longer in doubt. Lowering the flag before
  // unknownOutcome() selects the message that offers a resend and lets retry() work again.
  deliveryUncertain_ = false;
  const NoteSaveEnvelope envelope = *pending_;
  unknownOutcome(envelope, reconciliationFailure());
}

void NoteSaveRecoveryCoordinator::deliveryFailed(std::string_view editID,
                                                 std::int64_t localRevision,
                                                 std::string_view session) {
  if (!verdictApplies(editID, localRevision, session)) return;
  dropTask();
  // A copy, because unknownOutcome() calls the host, which may drop pending_ while the envelope is
  // still being read.
  const NoteSaveEnvelope envelope = *pending_;
  unknownOutcome(envelope, std::make_exception_ptr(NoteSaveDeliveryFailure()));
}

void NoteSaveRecoveryCoordinator::clear() {
  deliveryUncertain_ = false;
  // Not cancelled: clear is reached from within the step or after it ended.
  dropTask();
  pending_.reset();
  phase_ = Phase::hidden;
  visible_ = false;
  message_.clear();
  clearMetadata();
  changed();
}

void NoteSaveRecoveryCoordinator::abandon() {
  if (!pending_ || retired_) return;
  // Cancelled first, since clear() lets go of the task handle and nothing could be cancelled
  // through it afterwards.
  task_.cancel();
  clear();
}

// Final: no later begin() is accepted. It does not call changed(), so the host gets no callback
// from its own teardown.
void NoteSaveRecoveryCoordinator::retire() {
  retired_ = true;
  task_.cancel();
  dropTask();
  pending_.reset();
  phase_ = Phase::hidden;
  visible_ = false;
}

json NoteSaveRecoveryCoordinator::snapshot() const {
  // A save of an owner that is no longer current is hidden although it may still be pending.
  if (!visible_ || !pending_ || retired_ || !isCurrent(pending_->owner())) {
    return NoteRecoveryWire::hidden();
  }
  const bool idle = !flight_;
  // Repeats the conditions of retry(), as canLoadLatest does those of loadLatest(), so keep each
  // pair in step or the page will offer a button that does nothing.
  const bool canRetry =
      phase_ == Phase::unknown && idle && isReady(*pending_) && !deliveryUncertain_;
  const bool canLoadLatest =
      (phase_ == Phase::unknown || phase_ == Phase::conflict || phase_ == Phase::rejected) &&
      idle && isLatestReady(*pending_);
  // A code the notice cannot show stands for the phase's own outcome.
  const std::string_view fallback =
      phase_ == Phase::rejected ? "NOTE_SAVE_REJECTED" : "NOTE_SAVE_OUTCOME_UNKNOWN";
  json snapshot =
      NoteRecoveryWire::noticeMetadata(errorCode_, message_, httpStatus_, requestID_, fallback);
  snapshot["operation"] = pending_->operation();
  snapshot["epoch"] = epoch_;
  snapshot["phase"] = phase();
  snapshot["localRevision"] = pending_->localRevision();
  snapshot["canRetry"] = canRetry;
  snapshot["canLoadLatest"] = canLoadLatest;
  return snapshot;
}

}  // namespace norvale
