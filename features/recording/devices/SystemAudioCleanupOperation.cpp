/*
 * Lets several tasks wait for one cleanup outcome, each under its own deadline. A wait builds a
 * waiter that registers with the operation, the session's retirement and the clock's alarm;
 * whichever reports first settles it, and the rest are unregistered. Recording an outcome moves
 * the observers out under the lock and calls them after it, so settling a waiter can call back
 * into the operation without deadlock. A timed-out wait records nothing: the cleanup goes on and
 * can still complete.
 */
#include "features/recording/devices/SystemAudioCleanupOperation.h"

#include <limits>
#include <vector>

#include "base/async/Completion.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

// Stops at the maximum rather than wrapping, which would give a deadline already in the past.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::exception_ptr failure(AudioCaptureFailure::Kind kind) {
  return std::make_exception_ptr(AudioCaptureFailure(kind));
}

// One suspended wait: settled once by the first of the outcome, the alarm,
// cancellation or the session's retirement; settling runs the dispose
// actions and then resumes the task (on its executor, never inline).
class CleanupWaiter {
 public:
  explicit CleanupWaiter(Completion<void> completion) : completion_(std::move(completion)) {}

  // The flag and the swap under one lock make the first caller the only one to run the actions and
  // finish the completion; later callers return with no effect.
  void settle(std::exception_ptr error) {
    std::vector<std::function<void()>> dispose;
    {
      std::lock_guard guard(lock_);
      if (settled_) return;
      settled_ = true;
      dispose.swap(dispose_);
    }
    for (auto& action : dispose) action();
    if (error)
      completion_.reject(error);
    else
      completion_.resolve();
  }

  // An action handed over after settling runs at once, so a source that settles the waiter while
  // it is still being registered is unregistered all the same.
  void own(std::function<void()> action) {
    {
      std::lock_guard guard(lock_);
      if (!settled_) {
        dispose_.push_back(std::move(action));
        return;
      }
    }
    action();
  }

 private:
  std::mutex lock_;
  bool settled_ = false;
  std::vector<std::function<void()>> dispose_;
  Completion<void> completion_;
};

CompletionAwaiter<void> awaitCleanup(
    std::shared_ptr<SystemAudioCleanupOperation> operation,
    std::optional<std::uint64_t> callerDeadlineNS,
    SystemAudioCleanupOperation::RetirementRegistration retirement) {
  return CompletionAwaiter<void>(
      [operation = std::move(operation), callerDeadlineNS, retirement = std::move(retirement)](
          Completion<void> completion, const TaskContext&) -> std::function<void()> {
        auto waiter = std::make_shared<CleanupWaiter>(std::move(completion));
        const auto& clock = operation->clock();
        std::uint64_t now = clock.now();
        std::uint64_t caller = callerDeadlineNS.value_or(std::numeric_limits<std::uint64_t>::max());
        // The earlier deadline wins and also picks the error: a caller limit of 0.3 s against 2 s
        // gives leaseExpired; on a tie the operation's own systemCleanupPending is used.
        std::uint64_t effective = std::min(caller, operation->deadline());
        auto timeout = failure(caller < operation->deadline()
                                   ? AudioCaptureFailure::Kind::leaseExpired
                                   : AudioCaptureFailure::Kind::systemCleanupPending);

        // The sources hold the waiter weakly; the returned cancel action keeps it alive, so a
        // dropped wait is not held by a cleanup that is still running.
        std::weak_ptr<CleanupWaiter> weakWaiter = waiter;
        auto nowClock = clock.now;
        auto key = operation->observe(
            [weakWaiter, nowClock, effective, timeout](std::exception_ptr outcome) {
              auto waiter = weakWaiter.lock();
              if (!waiter) return;
              // The time is read again when the outcome arrives: a success at or after the
              // deadline still counts as a timeout.
              waiter->settle(nowClock() < effective ? outcome : timeout);
            });
        // No key means the outcome was already recorded and the waiter has settled inside
        // observe().
        if (key) {
          std::weak_ptr<SystemAudioCleanupOperation> weakOperation = operation;
          waiter->own([weakOperation, key = *key] {
            if (auto operation = weakOperation.lock()) operation->removeObserver(key);
          });
        }
        if (retirement) {
          auto cancel = retirement([weakWaiter] {
            if (auto waiter = weakWaiter.lock())
              waiter->settle(failure(AudioCaptureFailure::Kind::interrupted));
          });
          if (cancel) waiter->own(std::move(cancel));
        }
        if (now >= effective) {
          waiter->settle(timeout);
        } else {
          auto cancelAlarm = clock.alarm(effective, [weakWaiter, timeout] {
            if (auto waiter = weakWaiter.lock()) waiter->settle(timeout);
          });
          if (cancelAlarm) waiter->own(std::move(cancelAlarm));
        }
        // Runs when the task is cancelled or its frame goes away first.
        return [waiter] { waiter->settle(failure(AudioCaptureFailure::Kind::interrupted)); };
      });
}

}  // namespace

// Members initialise in declaration order, so `clock_` is ready when the deadline is read from it.
SystemAudioCleanupOperation::SystemAudioCleanupOperation(SystemAudioCleanupClock clock)
    : id_(crypto::UUID::random()),
      clock_(std::move(clock)),
      deadline_(saturatingAdd(clock_.now(), timeoutNS)) {}

Task<void> SystemAudioCleanupOperation::wait(std::optional<std::uint64_t> callerDeadlineNS,
                                             RetirementRegistration retirement) {
  co_await checkCancellation();
  auto self = shared_from_this();
  co_await awaitCleanup(std::move(self), callerDeadlineNS, std::move(retirement));
}

void SystemAudioCleanupOperation::complete(Outcome outcome) {
  std::map<std::uint64_t, std::function<void(Outcome)>> observers;
  {
    std::lock_guard guard(lock_);
    if (outcome_) return;
    outcome_ = outcome;
    observers.swap(observers_);
  }
  for (auto& [key, observer] : observers) observer(outcome);
}

bool SystemAudioCleanupOperation::hasOutcome() const {
  std::lock_guard guard(lock_);
  return outcome_.has_value();
}

bool SystemAudioCleanupOperation::failed() const {
  std::lock_guard guard(lock_);
  return outcome_.has_value() && *outcome_ != nullptr;
}

std::optional<std::uint64_t> SystemAudioCleanupOperation::observe(
    std::function<void(Outcome)> observer) {
  Outcome recorded;
  {
    std::lock_guard guard(lock_);
    // Checking and registering under one lock leaves no gap in which complete() could miss this
    // observer.
    if (!outcome_) {
      auto key = nextKey_++;
      observers_.emplace(key, std::move(observer));
      return key;
    }
    recorded = *outcome_;
  }
  observer(recorded);
  return std::nullopt;
}

void SystemAudioCleanupOperation::removeObserver(std::uint64_t key) {
  // Declared before the guard so that the observer's captures are destroyed after the lock is
  // released.
  std::function<void(Outcome)> removed;
  std::lock_guard guard(lock_);
  if (auto found = observers_.find(key); found != observers_.end()) {
    removed = std::move(found->second);
    observers_.erase(found);
  }
}

}  // namespace norvale
