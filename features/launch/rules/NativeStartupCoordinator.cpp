#include "features/launch/rules/NativeStartupCoordinator.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Executor.h"
#include "base/async/Task.h"
#include "base/check/Verify.h"
#include "base/log/Log.h"

namespace norvale {

namespace {

using Phase = NativeStartupCoordinator::Phase;

std::string_view messageFor(Phase phase) {
  switch (phase) {
    case Phase::configurationRequired:
      return "接続先の設定がありません。アプリの配布元に確認してください。";
    case Phase::checking:
      return "サーバーへの接続を確認しています…";
    case Phase::waiting:
      return "サーバーに接続できません。接続先を起動してから、もう一度お試しください。";
    case Phase::restoring:
      return "ログイン状態を確認しています…";
    case Phase::ready:
      return "";
  }
  VERIFY_NOT_REACHED();
}

bool isBusy(Phase phase) {
  return phase == Phase::checking || phase == Phase::restoring;
}

}  // namespace

NativeStartupCoordinator::NativeStartupCoordinator(Executor& executor, bool configured, Check check,
                                                   Restore restore, Current current)
    : executor_(executor),
      phase_(configured ? Phase::checking : Phase::configurationRequired),
      message_(messageFor(phase_)),
      check_(std::move(check)),
      restore_(std::move(restore)),
      current_(std::move(current)),
      scope_(executor) {
  VERIFY(check_ && restore_ && current_);
}

NativeStartupCoordinator::~NativeStartupCoordinator() = default;

std::string_view NativeStartupCoordinator::rawValue(Phase phase) {
  switch (phase) {
    case Phase::configurationRequired:
      return "CONFIGURATION_REQUIRED";
    case Phase::checking:
      return "CHECKING";
    case Phase::waiting:
      return "WAITING_FOR_SERVER";
    case Phase::restoring:
      return "RESTORING";
    case Phase::ready:
      return "READY";
  }
  VERIFY_NOT_REACHED();
}

nlohmann::json NativeStartupCoordinator::snapshot() const {
  return {{"phase", rawValue(phase_)}, {"busy", isBusy(phase_)}, {"message", message_}};
}

nlohmann::json NativeStartupCoordinator::ready() {
  return {{"phase", "READY"}, {"busy", false}, {"message", ""}};
}

void NativeStartupCoordinator::start() {
  VERIFY(executor_.isCurrent());
  if (started_) return;
  started_ = true;
  if (phase_ == Phase::checking)
    run();
  else
    notifyChange();
}

void NativeStartupCoordinator::retry() {
  VERIFY(executor_.isCurrent());
  if (started_ && phase_ == Phase::waiting) run();
}

void NativeStartupCoordinator::close() {
  VERIFY(executor_.isCurrent());
  if (closed_) return;
  closed_ = true;
  ++generation_;
  onChange = nullptr;
  onReady = nullptr;
  if (task_) task_->cancel();
  task_.reset();
}

void NativeStartupCoordinator::run() {
  if (closed_ || task_ || !current_()) return;
  const std::int64_t generation = ++generation_;
  setPhase(Phase::checking);
  task_ = scope_.spawn(attempt(generation));
  notifyChange();
}

Task<void> NativeStartupCoordinator::attempt(std::int64_t generation) {
  const CancellationToken token = co_await currentCancellation();
  if (isStale(generation, token)) co_return;

  std::exception_ptr checkFailure;
  try {
    co_await check_();
  } catch (...) {
    // A failed check returns the start-up to waiting below.
    checkFailure = std::current_exception();
  }
  if (isStale(generation, token)) co_return;
  if (checkFailure) {
    log::caught(log::Domain::launch, "the service's readiness check failed; start-up waits",
                checkFailure);
    task_.reset();
    setPhase(Phase::waiting);
    notifyChange();
    co_return;
  }

  setPhase(Phase::restoring);
  notifyChange();
  if (isStale(generation, token)) co_return;
  std::exception_ptr restoreFailure;
  try {
    co_await restore_();
  } catch (...) {
    // A restore that failed restored nothing; the owner's ready handling
    // then finds no session and offers the login.
    restoreFailure = std::current_exception();
  }
  if (isStale(generation, token)) co_return;
  if (restoreFailure)
    log::caught(log::Domain::launch, "the saved session was not restored", restoreFailure);

  task_.reset();
  setPhase(Phase::ready);
  notifyChange();
  if (isStale(generation, token)) co_return;
  notifyReady();
}

bool NativeStartupCoordinator::isStale(std::int64_t generation,
                                       const CancellationToken& token) const {
  return closed_ || generation != generation_ || token.isCancelled() || !current_();
}

void NativeStartupCoordinator::setPhase(Phase phase) {
  // The message follows from the phase: the snapshot moves with it alone.
  if (phase == phase_) return;
  phase_ = phase;
  message_ = messageFor(phase);
  snapshotRevision_.bump();
}

void NativeStartupCoordinator::notifyChange() {
  // A copy: the callback may close the coordinator, which drops onChange.
  if (Callback callback = onChange) callback();
}

void NativeStartupCoordinator::notifyReady() {
  if (Callback callback = onReady) callback();
}

}  // namespace norvale
