#include "features/notes/document/rules/NoteInputReleaseCoordinator.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/check/ExceptionAs.h"
#include "base/check/Verify.h"
#include "base/text/UnicodeText.h"
#include "features/notes/document/rules/NoteRecoveryAccessPolicy.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/failures/NoteSaveRecoveryFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"

namespace norvale {

namespace {

using nlohmann::json;

constexpr std::string_view kInitialMessage =
    "本文の保存を確認しました。画面の操作を再開しています。";
constexpr std::string_view kReleasingMessage = "保存した本文の操作再開を確認しています。";
constexpr std::string_view kBlockedMessage =
    "本文の保存は確認できましたが、別の検証エラーで編集を停止しています。原稿を保持しています。警告"
    "を確認して、最新の本文を開いてください。";
constexpr std::string_view kUnconfirmedMessage =
    "本文の保存は確認できましたが、この画面で編集を再開できるか確認できませんでした。原稿を保持して"
    "います。操作の再開を確認するか、警告を確認して最新の本文を開いてください。";
constexpr std::string_view kLoadingLatestKeepingDraftMessage =
    "現在の原稿を保持して、最新の本文を読み込んでいます。";
constexpr std::string_view kKeptTail = "現在の原稿を保持しています。";
constexpr std::string_view kLatestFetchOperation = "最新の本文の取得";
constexpr std::string_view kBlockedCode = "NOTE_INPUT_RELEASE_BLOCKED";
constexpr std::string_view kUnconfirmedCode = "NOTE_INPUT_RELEASE_UNCONFIRMED";
constexpr std::size_t kFailureGraphemes = 480;

// The described failure with the refusal's check-code suffix once, then the
// note that the draft is kept, cut to 480 user-perceived characters.
std::string failureMessage(std::exception_ptr error) {
  std::string message =
      ConnectionFailure::describe(error, kLatestFetchOperation,
                                  ConnectionFailure::IncludeHTTPMetadataInMessage::no)
          .message;
  if (const auto* failure = exceptionAs<HTTPFailure>(error))
    message.append(failure->safePresentationSuffix());
  message.append(kKeptTail);
  return graphemePrefix(message, kFailureGraphemes);
}

}  // namespace

NoteInputReleaseCoordinator::NoteInputReleaseCoordinator(Executor& executor, std::string operation,
                                                         NoteSaveEnvelope envelope,
                                                         std::int64_t localRevision,
                                                         bool recoveryWasVisible,
                                                         std::unique_ptr<NoteInputReleaseHost> host)
    : operation_(std::move(operation)),
      envelope_(std::move(envelope)),
      localRevision_(localRevision),
      host_(std::move(host)),
      visible_(recoveryWasVisible),
      message_(kInitialMessage),
      scope_(executor) {
  // Both are shown in the notice; the application makes them.
  VERIFY(ServicePath::canonicalID(operation_));
  VERIFY(localRevision_ >= 0 && localRevision_ <= 9'007'199'254'740'991);
}

NoteInputReleaseCoordinator::~NoteInputReleaseCoordinator() = default;

NoteInputReleaseHost* NoteInputReleaseCoordinator::reportsTo() const {
  return retired_ ? nullptr : host_.get();
}

bool NoteInputReleaseCoordinator::isCurrent() const {
  return host_->releaseCurrent();
}

bool NoteInputReleaseCoordinator::isReady() const {
  return host_->latestReady();
}

bool NoteInputReleaseCoordinator::accepts(Ticket ticket) const {
  return hasIssue_ && !retired_ && flight_ == ticket && isCurrent();
}

void NoteInputReleaseCoordinator::changed() {
  ++epoch_;
  if (NoteInputReleaseHost* host = reportsTo()) host->inputReleaseChanged();
}

void NoteInputReleaseCoordinator::dropTask() {
  flight_.reset();
  task_ = {};
}

void NoteInputReleaseCoordinator::start() {
  if (flight_ || !hasIssue_ || retired_ || !isCurrent()) return;
  runRelease();
}

void NoteInputReleaseCoordinator::runRelease() {
  const Ticket ticket = ++lastTicket_;
  latestFlight_ = false;
  flight_ = ticket;
  code_.reset();
  message_ = kReleasingMessage;
  changed();
  if (!accepts(ticket)) return;
  task_ = scope_.spawn(releaseAttempt(ticket));
}

Task<void> NoteInputReleaseCoordinator::releaseAttempt(Ticket ticket) {
  std::optional<NoteInputReleaseObservation> observation;
  try {
    observation = co_await host_->releaseInput();
  } catch (...) {
    // No observation is the failure: the release is then retried or reported below.
  }
  if (!accepts(ticket)) co_return;
  dropTask();
  if (!observation) {
    unconfirmed();
  } else if (observation->ordinaryBlocked) {
    visible_ = true;
    blocked_ = true;
    code_ = std::string(kBlockedCode);
    message_ = kBlockedMessage;
    changed();
  } else if (observation->released && !observation->composing) {
    finish();
  } else {
    unconfirmed();
  }
}

void NoteInputReleaseCoordinator::finish() {
  task_.cancel();
  hasIssue_ = false;
  dropTask();
  changed();
  if (NoteInputReleaseHost* host = reportsTo()) host->inputReleaseCompleted();
}

void NoteInputReleaseCoordinator::unconfirmed() {
  visible_ = true;
  code_ = std::string(kUnconfirmedCode);
  message_ = kUnconfirmedMessage;
  changed();
}

void NoteInputReleaseCoordinator::retry(std::string_view operation, std::int64_t epoch) {
  if (!visible_ || operation != operation_ || epoch != epoch_ || !hasIssue_ || retired_) return;
  if (flight_ || blocked_ || !isCurrent() || !isReady()) return;
  runRelease();
}

void NoteInputReleaseCoordinator::authoringObserved(std::int64_t revision, bool validatedEdit) {
  if (!hasIssue_ || retired_ || latestFlight_ || !isCurrent()) return;
  const bool freed = validatedEdit
                         ? revision >= localRevision_ && revision > envelope_.localRevision()
                         : revision > localRevision_;
  if (freed) finish();
}

void NoteInputReleaseCoordinator::loadLatest(std::string_view operation, std::int64_t epoch,
                                             bool confirmed) {
  if (!confirmed || !visible_ || operation != operation_ || epoch != epoch_) return;
  if (flight_ || !hasIssue_ || retired_ || !isCurrent() || !isReady()) return;
  const Ticket ticket = ++lastTicket_;
  latestFlight_ = true;
  flight_ = ticket;
  message_ = kLoadingLatestKeepingDraftMessage;
  changed();
  if (!accepts(ticket)) return;
  task_ = scope_.spawn(latestAttempt(ticket));
}

Task<void> NoteInputReleaseCoordinator::latestAttempt(Ticket ticket) {
  std::exception_ptr failure;
  try {
    const bool prepared = co_await host_->prepareLatest();
    if (!prepared || !accepts(ticket)) throw NoteSaveRecoveryFailure();
    json document = co_await host_->readLatest();
    if (!accepts(ticket)) co_return;
    NoteInputReleaseHost* host = reportsTo();
    if (envelope_.validResult(document) && host != nullptr && host->installLatest(document)) {
      if (accepts(ticket)) finish();
      co_return;
    }
    throw NoteSaveRecoveryFailure();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!accepts(ticket)) co_return;
  if (NoteRecoveryAccessPolicy::denies(failure)) {
    // The denial handler closes the note, which retires this release.
    dropTask();
    if (NoteInputReleaseHost* host = reportsTo()) host->inputReleaseAccessDenied(failure);
    co_return;
  }
  if (NoteInputReleaseHost* host = reportsTo()) host->inputReleaseReadFailed(failure);
  std::optional<NoteInputReleaseObservation> observation;
  try {
    observation = co_await host_->releaseAfterFailedLatest();
  } catch (...) {
    // The read failure was reported above; this only decides whether the draft may go.
  }
  if (observation && accepts(ticket) && observation->released && !observation->ordinaryBlocked &&
      !observation->composing) {
    finish();
    co_return;
  }
  blocked_ = observation && accepts(ticket) ? observation->ordinaryBlocked : false;
  if (!accepts(ticket)) co_return;
  dropTask();
  latestFlight_ = false;
  code_ = std::string(blocked_ ? kBlockedCode : kUnconfirmedCode);
  message_ = failureMessage(failure);
  changed();
}

void NoteInputReleaseCoordinator::retire() {
  retired_ = true;
  task_.cancel();
  task_ = {};
  flight_.reset();
  hasIssue_ = false;
}

json NoteInputReleaseCoordinator::snapshot() const {
  if (!visible_ || !hasIssue_ || retired_ || !isCurrent()) return NoteRecoveryWire::hidden();
  const bool idle = !flight_ && isReady();
  json snapshot = NoteRecoveryWire::noticeMetadata(code_, message_, std::nullopt, std::nullopt,
                                                   kUnconfirmedCode);
  snapshot["operation"] = operation_;
  snapshot["epoch"] = epoch_;
  snapshot["phase"] = "INPUT_RELEASE";
  snapshot["localRevision"] = localRevision_;
  snapshot["canRetry"] = idle && !blocked_;
  snapshot["canLoadLatest"] = idle;
  return snapshot;
}

}  // namespace norvale
