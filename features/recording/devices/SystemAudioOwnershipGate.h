#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "base/async/Task.h"
#include "features/recording/devices/SystemAudioCleanupClock.h"
#include "features/recording/devices/SystemAudioOwnedSession.h"

namespace norvale {

class SystemAudioCleanupOperation;

// Admits one capture of other applications' sound at a time. A retired owner
// stays on record until its cleanup succeeds; a newcomer waits for (or
// relaunches) that cleanup within its own recovery budget before it may own
// the gate. Thread-safe: one lock over the owner, nested only outside an
// operation's lock; sessions' retire() and performCleanup() run outside it.
// Cleanup completions, which run on other threads, hold the gate weakly:
// hence shared_ptr and not a main-thread WeakPtr.
class SystemAudioOwnershipGate : public std::enable_shared_from_this<SystemAudioOwnershipGate> {
 public:
  static std::shared_ptr<SystemAudioOwnershipGate> make(SystemAudioCleanupClock clock);

  SystemAudioOwnershipGate(const SystemAudioOwnershipGate&) = delete;
  SystemAudioOwnershipGate& operator=(const SystemAudioOwnershipGate&) = delete;

  // Returns once `session` owns the gate. Throws CancellationError (task
  // already cancelled), the session's fence or budget failure,
  // systemCaptureBusy (another session is active), systemCleanupPending (the
  // previous cleanup is still running or ran out of time), leaseExpired (the
  // budget ran out first), interrupted (cancelled or retired while waiting),
  // or a failed cleanup's own failure.
  Task<void> acquire(std::shared_ptr<SystemAudioOwnedSession> session);

  // Throws AudioCaptureFailure(interrupted) unless `session` is the owner and
  // no cleanup of it is on record.
  void activate(const SystemAudioOwnedSession& session);

  // Retires `session`; when it owns the gate returns the cleanup to wait for
  // (the one already made, unless the intent is halt and it failed).
  std::shared_ptr<SystemAudioCleanupOperation> retire(
      std::shared_ptr<SystemAudioOwnedSession> session, NativeSystemStopIntent intent);

  // For tests: whether some session owns the gate, active or retired.
  bool hasOwnerForTesting() const;

 private:
  explicit SystemAudioOwnershipGate(SystemAudioCleanupClock clock) : clock_(std::move(clock)) {}

  struct Owner {
    std::shared_ptr<SystemAudioOwnedSession> session;
    std::shared_ptr<SystemAudioCleanupOperation> operation;
  };

  void launch(std::shared_ptr<SystemAudioOwnedSession> session,
              std::shared_ptr<SystemAudioCleanupOperation> operation);
  void reserveAfterRecovery(std::shared_ptr<SystemAudioOwnedSession> session);

  mutable std::mutex lock_;
  const SystemAudioCleanupClock clock_;
  std::optional<Owner> owner_;
};

}  // namespace norvale
