/*
 * Tracks one owner record, whose `operation` tells its state: null while the session is active,
 * set once it is retired. Retiring launches a cleanup, and its success clears the record before
 * the waiters hear of it, so an owner whose operation has an outcome is one whose cleanup failed.
 * A newcomer takes a free gate at once, is refused while the owner is active or being cleaned up,
 * and otherwise relaunches the failed cleanup and waits for it.
 */
#include "features/recording/devices/SystemAudioOwnershipGate.h"

#include <limits>

#include "base/async/CancellationError.h"
#include "features/recording/devices/SystemAudioCleanupOperation.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

[[noreturn]] void fail(AudioCaptureFailure::Kind kind) {
  throw AudioCaptureFailure(kind);
}

SystemAudioCleanupOperation::RetirementRegistration retirementOf(
    const std::shared_ptr<SystemAudioOwnedSession>& session) {
  return [session](std::function<void()> callback) {
    return session->observeRetirement(std::move(callback));
  };
}

}  // namespace

std::shared_ptr<SystemAudioOwnershipGate> SystemAudioOwnershipGate::make(
    SystemAudioCleanupClock clock) {
  // The constructor is private, so std::make_shared cannot reach it.
  return std::shared_ptr<SystemAudioOwnershipGate>(new SystemAudioOwnershipGate(std::move(clock)));
}

Task<void> SystemAudioOwnershipGate::acquire(std::shared_ptr<SystemAudioOwnedSession> session) {
  co_await checkCancellation();
  session->admissionFence();
  // Read before the relaunch so that the budget covers the whole recovery.
  std::uint64_t start = clock_.now();
  std::uint64_t budget = session->recoveryBudgetNS();

  std::shared_ptr<SystemAudioOwnedSession> previous;
  std::shared_ptr<SystemAudioCleanupOperation> operation;
  {
    std::lock_guard guard(lock_);
    if (!owner_) {
      owner_ = Owner{session, nullptr};
      co_return;
    }
    if (!owner_->operation) fail(AudioCaptureFailure::Kind::systemCaptureBusy);
    if (!owner_->operation->hasOutcome()) fail(AudioCaptureFailure::Kind::systemCleanupPending);
    // The previous cleanup failed: try it again under a fresh deadline.
    operation = std::make_shared<SystemAudioCleanupOperation>(clock_);
    // Put on record under the same lock as the check, so a second newcomer sees a running cleanup
    // and gets systemCleanupPending.
    owner_->operation = operation;
    previous = owner_->session;
  }
  launch(previous, operation);

  std::uint64_t callerDeadline = start > std::numeric_limits<std::uint64_t>::max() - budget
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : start + budget;
  auto registration = retirementOf(session);
  std::exception_ptr waitError;
  try {
    co_await operation->wait(callerDeadline, std::move(registration));
  } catch (...) {
    // Kept for later because co_await is not allowed inside a catch handler.
    waitError = std::current_exception();
  }
  auto cancellation = co_await currentCancellation();
  if (!waitError) {
    cancellation.checkCancellation();
    session->admissionFence();
    reserveAfterRecovery(session);
    co_return;
  }
  if (cancellation.isCancelled()) fail(AudioCaptureFailure::Kind::interrupted);
  // A session retired during the wait reports its fence's failure rather than the wait's.
  session->admissionFence();
  std::rethrow_exception(waitError);
}

void SystemAudioOwnershipGate::reserveAfterRecovery(
    std::shared_ptr<SystemAudioOwnedSession> session) {
  std::lock_guard guard(lock_);
  // The lock was not held during the wait, so another session may have taken the freed gate first.
  if (owner_) fail(AudioCaptureFailure::Kind::systemCaptureBusy);
  owner_ = Owner{std::move(session), nullptr};
}

void SystemAudioOwnershipGate::activate(const SystemAudioOwnedSession& session) {
  std::lock_guard guard(lock_);
  if (!owner_ || owner_->session->ownerID() != session.ownerID() || owner_->operation)
    fail(AudioCaptureFailure::Kind::interrupted);
}

std::shared_ptr<SystemAudioCleanupOperation> SystemAudioOwnershipGate::retire(
    std::shared_ptr<SystemAudioOwnedSession> session, NativeSystemStopIntent intent) {
  session->retire();
  std::shared_ptr<SystemAudioCleanupOperation> operation;
  {
    std::lock_guard guard(lock_);
    if (!owner_ || owner_->session->ownerID() != session->ownerID()) return nullptr;
    if (owner_->operation &&
        (intent == NativeSystemStopIntent::stop || !owner_->operation->hasOutcome()))
      return owner_->operation;
    operation = std::make_shared<SystemAudioCleanupOperation>(clock_);
    owner_->operation = operation;
  }
  launch(std::move(session), operation);
  return operation;
}

void SystemAudioOwnershipGate::launch(std::shared_ptr<SystemAudioOwnedSession> session,
                                      std::shared_ptr<SystemAudioCleanupOperation> operation) {
  session->retire();
  std::weak_ptr<SystemAudioOwnershipGate> weakGate = weak_from_this();
  // Holds the session and operation strongly, so both last until the cleanup reports, even if the
  // gate is gone.
  auto completion = [weakGate, session, operation](std::exception_ptr outcome) {
    if (auto gate = weakGate.lock()) {
      std::lock_guard guard(gate->lock_);
      // Matching both ids keeps a report from an older operation from clearing a newer record.
      if (!outcome && gate->owner_ && gate->owner_->session->ownerID() == session->ownerID() &&
          gate->owner_->operation && gate->owner_->operation->id() == operation->id())
        gate->owner_.reset();
    }
    // Runs last and outside the lock: a waiter resumed by it must find the gate already free.
    operation->complete(outcome);
  };
  session->performCleanup(operation->deadline(), clock_.now, std::move(completion));
}

bool SystemAudioOwnershipGate::hasOwnerForTesting() const {
  std::lock_guard guard(lock_);
  return owner_.has_value();
}

}  // namespace norvale
