#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/recording/devices/SystemAudioCleanupClock.h"

namespace norvale {

// One cleanup of one retired system-audio owner, with a 2-second deadline on
// the gate's clock from its creation, and the waiters for its outcome.
// Thread-safe: its lock guards the outcome and the observers; observers run
// outside it. Held by shared_ptr (the gate, the cleanup completion, waiters),
// which live on different threads.
class SystemAudioCleanupOperation
    : public std::enable_shared_from_this<SystemAudioCleanupOperation> {
 public:
  using Outcome = std::exception_ptr;  // null: the cleanup succeeded
  using Cancel = std::function<void()>;
  // Registers a callback for the waiting session's retirement and returns
  // its canceller (the shape of SystemAudioOwnedSession::observeRetirement).
  using RetirementRegistration = std::function<Cancel(std::function<void()>)>;

  static constexpr std::uint64_t timeoutNS = 2'000'000'000;

  explicit SystemAudioCleanupOperation(SystemAudioCleanupClock clock);
  SystemAudioCleanupOperation(const SystemAudioCleanupOperation&) = delete;
  SystemAudioCleanupOperation& operator=(const SystemAudioCleanupOperation&) = delete;

  const crypto::UUID& id() const { return id_; }
  std::uint64_t deadline() const { return deadline_; }
  const SystemAudioCleanupClock& clock() const { return clock_; }

  // Returns once the cleanup succeeded before the earlier of the caller's
  // deadline and the operation's own. Throws: CancellationError when the
  // task was cancelled before waiting; AudioCaptureFailure(interrupted) when
  // it is cancelled while waiting or the waiting session retires; the
  // cleanup's failure; leaseExpired when the caller's (earlier) deadline
  // passes first, systemCleanupPending when the operation's does.
  Task<void> wait(std::optional<std::uint64_t> callerDeadlineNS,
                  RetirementRegistration retirement = {});

  // Records the outcome once and tells the observers; later calls do nothing.
  void complete(Outcome outcome);

  // Whether an outcome is recorded, and whether it is a failure.
  bool hasOutcome() const;
  bool failed() const;

  // Applies `observer` to the recorded outcome at once, or registers it
  // and returns its key.
  std::optional<std::uint64_t> observe(std::function<void(Outcome)> observer);
  void removeObserver(std::uint64_t key);

 private:
  const crypto::UUID id_;
  const SystemAudioCleanupClock clock_;
  const std::uint64_t deadline_;
  mutable std::mutex lock_;
  std::optional<Outcome> outcome_;
  std::map<std::uint64_t, std::function<void(Outcome)>> observers_;
  std::uint64_t nextKey_ = 1;
};

}  // namespace norvale
