/*
 * Carries one history comparison from its first notice to a confirmed new body, a denial or
 * retirement. loadLatest() checks the user's command, takes a ticket and spawns load(), which
 * awaits the host step by step and asks accepts() after each wait whether its result still counts.
 * Notice text, epoch and minimum revisions live in the members that snapshot() and later loads
 * read. changed() raises the epoch, so a command built from an earlier snapshot no longer matches.
 */
#include "features/notes/document/rules/NoteHistoryComparisonCoordinator.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/check/ExceptionAs.h"
#include "base/check/Verify.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/notes/document/rules/NoteRecoveryAccessPolicy.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/notes/document/rules/NoteReplyRules.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/failures/NoteSaveRecoveryFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"

namespace norvale {

namespace {

using nlohmann::json;

constexpr std::string_view kLoadingMessage =
    "本文と取り消し履歴を保持して、最新の本文を取得しています。";
constexpr std::string_view kReloadingMessage =
    "最新の本文の表示を確認できていません。現在の画面に新しい入力がないことを確認して、本文を読み直"
    "しています。";
constexpr std::string_view kReplacementHead = "最新の本文の表示完了を確認できませんでした。";
constexpr std::string_view kReplacementTail =
    "以前の取り消し履歴を復元できるとは限りません。新しい入力がないことを確認して、本文を読み直して"
    "ください。";
constexpr std::string_view kStateUnconfirmedHead =
    "最新の本文を開く前に、この画面の入力と履歴比較の状態を確認できませんでした。";
constexpr std::string_view kDetailTail =
    "この画面の本文と取り消し履歴を保持しています。現在の状態を確認してから、もう一度最新の本文を開"
    "いてください。";
constexpr std::string_view kReadOperation = "最新の本文の取得";
constexpr std::size_t kMessageScalars = 500;

// readFailureMessage() recognises this failure and opens the notice with the text about
// unconfirmed editor state instead of a read error.
[[noreturn]] void throwReconciliationFailed() {
  throw NoteSaveRecoveryFailure();
}

}  // namespace

// The initializers read proof_, not the moved-from parameter, which works because proof_ is
// declared before the members that use it. The minimums are taken number by number: base 4/2 and
// compared 6/1 give 6/2.
NoteHistoryComparisonCoordinator::NoteHistoryComparisonCoordinator(
    Executor& executor, std::string operation, NoteSaveRecoveryOwner owner,
    NoteHistoryComparisonProof proof, std::unique_ptr<NoteHistoryComparisonHost> host)
    : operation_(std::move(operation)),
      owner_(std::move(owner)),
      proof_(std::move(proof)),
      host_(std::move(host)),
      message_(reasonMessage(proof_.reason)),
      minimumRevision_(std::max(proof_.baseRevision, proof_.comparisonRevision)),
      minimumOrderVersion_(std::max(proof_.baseOrderVersion, proof_.comparisonOrderVersion)),
      scope_(executor) {
  // Shown in the notice; the application and the editor host make them.
  VERIFY(ServicePath::canonicalID(operation_));
  // The upper bound is 2^53 - 1, the largest integer up to which a double holds each one exactly;
  // snapshot() sends this value out as a JSON number.
  VERIFY(proof_.localRevision >= 0 && proof_.localRevision <= 9'007'199'254'740'991);
}

NoteHistoryComparisonCoordinator::~NoteHistoryComparisonCoordinator() = default;

NoteHistoryComparisonHost* NoteHistoryComparisonCoordinator::reportsTo() const {
  return retired_ ? nullptr : host_.get();
}

bool NoteHistoryComparisonCoordinator::isCurrent() const {
  return host_->comparisonCurrent();
}

// Once a replacement began, the question is no longer whether the editor can be prepared but
// whether the begun replacement can go on, so a different host answer counts.
bool NoteHistoryComparisonCoordinator::loadOffered() const {
  return replacementBegan_ ? host_->replacementMayContinue() : host_->replacementMayBegin();
}

// An empty flight_ equals no ticket, so a load that was ended or superseded fails here even if it
// resumes later.
bool NoteHistoryComparisonCoordinator::accepts(Ticket ticket) const {
  return active_ && flight_ == ticket && isCurrent();
}

// The epoch rises before the report, so a host that calls snapshot() from inside it already gets
// the number the next command must carry.
void NoteHistoryComparisonCoordinator::changed() {
  ++epoch_;
  if (NoteHistoryComparisonHost* host = reportsTo()) host->historyComparisonChanged();
}

std::string NoteHistoryComparisonCoordinator::replacementMessage() const {
  const NoteHistoryInitializationObservation observation = host_->replacementObservation();
  return std::string(kReplacementHead) + observation.message() + std::string(kReplacementTail);
}

// The service's own code is preferred to the general one, and absent parts are left out. A 503
// with code DATABASE_UNAVAILABLE and a request id gives three parts joined by " / "; a timeout
// without a response gives the code alone.
std::string NoteHistoryComparisonCoordinator::readFailureMessage(std::exception_ptr error) {
  const ConnectionFailure described = ConnectionFailure::describe(
      error, kReadOperation, ConnectionFailure::IncludeHTTPMetadataInMessage::yes);
  std::optional<std::string> safeCode;
  const auto* http = exceptionAs<HTTPFailure>(error);
  if (http != nullptr) safeCode = http->safeCode();
  const bool reconciliation = http == nullptr && exceptionIs<NoteSaveRecoveryFailure>(error);
  std::vector<std::string> parts;
  parts.push_back("確認コード: " + safeCode.value_or(described.code));
  if (described.httpStatus) parts.push_back("HTTP " + std::to_string(*described.httpStatus));
  if (described.requestID) parts.push_back("request_id: " + *described.requestID);
  std::string detail = "（";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) detail += " / ";
    detail += parts[i];
  }
  detail += "）";
  detail += kDetailTail;
  const std::string head = reconciliation ? std::string(kStateUnconfirmedHead) : described.message;
  // Only the head is shortened, so codes and request id stay whole: a detail of 120 scalars leaves
  // 380 for the head. A detail that cannot be counted is treated as 500 long, which drops the
  // head.
  const std::size_t detailScalars = unicodeScalarCount(detail).value_or(kMessageScalars);
  const std::size_t room = detailScalars < kMessageScalars ? kMessageScalars - detailScalars : 0;
  return scalarPrefix(head, room) + detail;
}

void NoteHistoryComparisonCoordinator::loadLatest(std::string_view operation, std::int64_t epoch,
                                                  bool confirmed) {
  // A command that does not match the current notice is dropped without a report. The flight_ test
  // keeps a second load from starting beside the first.
  if (!confirmed || operation != operation_ || epoch != epoch_ || !active_ || flight_) return;
  if (!isCurrent() || !loadOffered()) return;
  const Ticket ticket = ++lastTicket_;
  // Taken before changed(), because the report may re-enter: a nested loadLatest() then finds a
  // flight and returns, and a nested snapshot() withholds the offer.
  flight_ = ticket;
  message_ = replacementBegan_ ? kReloadingMessage : kLoadingMessage;
  changed();
  // The report may have retired the comparison or made it stale; spawning then would start a read
  // nobody wants.
  if (!accepts(ticket)) return;
  task_ = scope_.spawn(load(ticket));
}

Task<void> NoteHistoryComparisonCoordinator::load(Ticket ticket) {
  std::exception_ptr failure;
  try {
    // Preparing first avoids a read when the editor cannot be replaced. A reload skips this, as
    // the earlier document is already being replaced.
    if (!replacementBegan_) {
      const bool prepared = co_await host_->prepareReplacement();
      // When the ticket is no longer accepted, this throw ends silently at the accepts() test
      // behind the handler.
      if (!prepared || !accepts(ticket)) throwReconciliationFailed();
    }
    json note = co_await host_->readLatest();
    if (!accepts(ticket)) co_return;
    const std::optional<std::int64_t> revision = NoteReplyRules::revision(note);
    const std::optional<std::int64_t> order =
        integer(member(note, "order_version"), 0, kMaxSafeInteger);
    // validNote() knows just the proof's numbers, while the minimums rise with each install. After
    // 8/3 was installed, 7/3 still passes a proof of 6/2 but fails here.
    if (!proof_.validNote(note, owner_.meetingID, rawValue(owner_.kind)) || !revision ||
        *revision < minimumRevision_ || !order || *order < minimumOrderVersion_) {
      throw HTTPFailure(0);
    }
    // The editor may have changed while the read was pending, so its readiness is asked and
    // prepared again right before the install.
    if (!replacementBegan_) {
      if (!host_->replacementMayBegin()) throwReconciliationFailed();
      const bool prepared = co_await host_->prepareReplacement();
      if (!prepared || !accepts(ticket)) throwReconciliationFailed();
    } else if (!host_->replacementMayContinue()) {
      throwReconciliationFailed();
    }
    // The flag is set before the host call so that a re-entrant loadOffered() already asks for
    // continuation. A refusal restores the former value, which is true in a reload, so a begun
    // replacement is not forgotten.
    const bool previous = replacementBegan_;
    replacementBegan_ = true;
    if (!host_->beginReplacement(note)) {
      replacementBegan_ = previous;
      throwReconciliationFailed();
    }
    minimumRevision_ = std::max(minimumRevision_, *revision);
    minimumOrderVersion_ = std::max(minimumOrderVersion_, *order);
    if (!accepts(ticket)) co_return;
    const bool confirmed = co_await host_->waitReplacement();
    if (!accepts(ticket)) co_return;
    // Cleared before the reports, so the notice can offer another load when the editor did not
    // confirm.
    flight_.reset();
    task_ = {};
    if (confirmed) {
      // Inactive before changed(), so the notice is hidden when the host looks. The host is then
      // looked up again, since that report may have retired the coordinator.
      active_ = false;
      changed();
      if (NoteHistoryComparisonHost* host = reportsTo()) host->historyComparisonCompleted();
    } else {
      message_ = replacementMessage();
      changed();
    }
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure of a load that no longer counts is dropped here, without a report or a new message.
  if (!accepts(ticket)) co_return;
  flight_.reset();
  task_ = {};
  // Access loss leaves message and epoch as they are and goes to the host alone.
  if (NoteRecoveryAccessPolicy::denies(failure)) {
    if (NoteHistoryComparisonHost* host = reportsTo()) host->historyAccessDenied(failure);
    co_return;
  }
  // Reported before the message changes. If the host retires the coordinator in this call, the
  // changed() below reaches nobody.
  if (NoteHistoryComparisonHost* host = reportsTo()) host->historyReadFailed(failure);
  message_ = replacementBegan_ ? replacementMessage() : readFailureMessage(failure);
  changed();
}

// Ends the comparison without a report. With active_ false, loadLatest() returns at once,
// snapshot() is hidden and a load that resumes is not accepted.
void NoteHistoryComparisonCoordinator::retire() {
  active_ = false;
  task_.cancel();
  task_ = {};
  flight_.reset();
  retired_ = true;
}

json NoteHistoryComparisonCoordinator::snapshot() const {
  if (!active_ || !isCurrent()) return NoteRecoveryWire::hidden();
  json snapshot =
      NoteRecoveryWire::noticeMetadata(std::string(reasonCode(proof_.reason)), message_,
                                       std::nullopt, std::nullopt, reasonCode(proof_.reason));
  // The shell has to send operation and epoch back unchanged for loadLatest() to take the command.
  snapshot["operation"] = operation_;
  snapshot["epoch"] = epoch_;
  snapshot["phase"] = rawValue(proof_.reason);
  snapshot["localRevision"] = proof_.localRevision;
  snapshot["canRetry"] = false;
  snapshot["canLoadLatest"] = !flight_ && loadOffered();
  return snapshot;
}

}  // namespace norvale
