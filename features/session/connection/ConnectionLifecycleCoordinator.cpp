/*
 * Moves one phase between IDLE, CHECKING, REACHABLE and UNAVAILABLE and turns it into the JSON the
 * page shows. Ordinary reports enter through unavailable() and observedSuccess() behind
 * guardPasses(); retry() takes a flight token, and runProbe() may settle the phase only while
 * acceptsFlight() still knows that token. A reported change writes phase and failure first, then
 * calls advance(), then notifies, so a callback reads a finished state. Since a callback may
 * retire the coordinator or end the session, code that goes on after one checks again.
 */
#include "features/session/connection/ConnectionLifecycleCoordinator.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Task.h"
#include "base/log/Log.h"

namespace norvale {

namespace {

constexpr std::string_view probeOperation = "接続の確認";
constexpr std::string_view checkingMessage =
    "サーバーへの接続を確認しています。原稿はこの端末に保持しています。";

// Gives snapshot() and neutral() the same eight keys, so a fresh coordinator equals neutral() and
// no key is missing.
nlohmann::json baseSnapshot(std::int64_t epoch, std::string_view phase, bool busy, bool canRetry) {
  nlohmann::json snapshot = nlohmann::json::object();
  snapshot["epoch"] = epoch;
  snapshot["phase"] = phase;
  snapshot["busy"] = busy;
  snapshot["message"] = "";
  snapshot["errorCode"] = nullptr;
  snapshot["httpStatus"] = nullptr;
  snapshot["requestID"] = nullptr;
  snapshot["canRetry"] = canRetry;
  return snapshot;
}

// An empty callback is skipped; calling an empty std::function would throw std::bad_function_call.
void call(const ConnectionLifecycleCoordinator::Callback& callback) {
  // A copy: the callback may replace or clear itself while it runs.
  if (ConnectionLifecycleCoordinator::Callback copy = callback) copy();
}

}  // namespace

ConnectionLifecycleCoordinator::ConnectionLifecycleCoordinator(Executor& executor, Current current,
                                                               Probe probe)
    : current_(std::move(current)), probe_(std::move(probe)), scope_(executor) {}

ConnectionLifecycleCoordinator::~ConnectionLifecycleCoordinator() = default;

std::string_view ConnectionLifecycleCoordinator::phase() const {
  switch (phase_) {
    case Phase::idle:
      return "IDLE";
    case Phase::checking:
      return "CHECKING";
    case Phase::reachable:
      return "REACHABLE";
    case Phase::unavailable:
      return "UNAVAILABLE";
  }
  return "IDLE";
}

nlohmann::json ConnectionLifecycleCoordinator::snapshot() const {
  nlohmann::json snapshot = baseSnapshot(epoch_, phase(), phase_ == Phase::checking, canRetry());
  // Overwrites message, errorCode, httpStatus and requestID; epoch, phase, busy and canRetry are
  // not in that record and stay.
  if (failure_) snapshot.update(failure_->metadata());
  if (phase_ == Phase::checking) snapshot["message"] = checkingMessage;
  return snapshot;
}

bool ConnectionLifecycleCoordinator::canRetry() const {
  return phase_ == Phase::unavailable && !flight_ && !retired_ && current_();
}

void ConnectionLifecycleCoordinator::advance() {
  ++epoch_;
  snapshotRevision_.bump();
}

nlohmann::json ConnectionLifecycleCoordinator::neutral() {
  return baseSnapshot(1, "IDLE", false, false);
}

// The gate for ordinary reports. It demands that no flight exists, where acceptsFlight() demands a
// particular one, so the two cannot pass together.
bool ConnectionLifecycleCoordinator::guardPasses() const {
  return !retired_ && current_() && !flight_;
}

bool ConnectionLifecycleCoordinator::acceptsFlight(std::uint64_t token) const {
  // An empty flight_ equals no token, so the reset in retire() is enough to turn a late probe
  // away.
  return !retired_ && flight_ == token && current_();
}

void ConnectionLifecycleCoordinator::notifyChange() {
  call(onChange);
}

// Does not ask isTransport(): unavailable() has done so already, and a probe that fails counts as
// unreachable whatever it threw.
void ConnectionLifecycleCoordinator::recordUnavailable(const ConnectionFailure& failure) {
  // On the change only: reports and failed probes while it stays
  // unreachable repeat nothing.
  if (phase_ != Phase::unavailable && phase_ != Phase::checking)
    log::warning(log::Domain::session, "the service became unreachable");
  failure_ = failure;
  phase_ = Phase::unavailable;
  advance();
  notifyChange();
}

void ConnectionLifecycleCoordinator::unavailable(const std::exception& error) {
  if (!guardPasses() || !ConnectionFailure::isTransport(error)) return;
  recordUnavailable(ConnectionFailure::describe(
      error, probeOperation, ConnectionFailure::IncludeHTTPMetadataInMessage::yes));
}

void ConnectionLifecycleCoordinator::unavailable(std::exception_ptr error) {
  if (!guardPasses() || !ConnectionFailure::isTransport(error)) return;
  recordUnavailable(ConnectionFailure::describe(
      error, probeOperation, ConnectionFailure::IncludeHTTPMetadataInMessage::yes));
}

void ConnectionLifecycleCoordinator::observedSuccess() {
  if (!guardPasses() || phase_ == Phase::reachable) return;
  phase_ = Phase::reachable;
  failure_.reset();
  advance();
  notifyChange();
}

void ConnectionLifecycleCoordinator::retry(std::int64_t epoch) {
  if (retired_ || !current_()) return;
  // The epoch check drops a doubled request: at epoch 2, retry(2) moves it to 3, and another
  // retry(2) no longer matches.
  if (phase_ != Phase::unavailable || flight_ || epoch != epoch_) return;

  const std::uint64_t token = ++lastFlight_;
  // Taken before notifyChange(), so reports made from inside onChange are already ignored.
  flight_ = token;
  phase_ = Phase::checking;
  failure_.reset();
  advance();
  notifyChange();

  // The callback may have moved the state on; then this attempt is over.
  if (flight_ != token) return;
  // No probe for a retired or superseded session; "CHECKING" stays until
  // the owner retires this coordinator.
  if (retired_ || !current_()) return;
  task_ = scope_.spawn(runProbe(token));
}

Task<void> ConnectionLifecycleCoordinator::runProbe(std::uint64_t token) {
  // The scope that owns this frame dies with the coordinator, so `this` is
  // valid whenever the frame runs.
  std::exception_ptr error;
  try {
    co_await probe_();
  } catch (...) {
    // Kept, not judged here: the error of a cancelled or outdated probe is dropped by the token
    // check below.
    error = std::current_exception();
  }
  if (!acceptsFlight(token)) co_return;

  // Cleared before the callbacks, because canRetry() requires an empty flight_ and onChange may
  // read the snapshot.
  flight_.reset();
  task_ = {};
  if (!error) {
    phase_ = Phase::reachable;
    failure_.reset();
    advance();
    notifyChange();
    if (!retired_ && current_()) call(onRecovered);
    co_return;
  }
  recordUnavailable(ConnectionFailure::describe(
      error, probeOperation, ConnectionFailure::IncludeHTTPMetadataInMessage::yes));
}

// Clearing the flight matters beside cancel(): a probe that ignores cancellation still returns to
// runProbe() and must find its token gone. The callbacks can be cleared from inside one of them,
// as call() runs a copy.
void ConnectionLifecycleCoordinator::retire() {
  retired_ = true;
  advance();
  task_.cancel();
  task_ = {};
  flight_.reset();
  failure_.reset();
  phase_ = Phase::idle;
  onChange = nullptr;
  onRecovered = nullptr;
}

}  // namespace norvale
