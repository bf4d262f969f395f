#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/async/Task.h"

namespace norvale {

class Executor;

// Wakes one waiting task when something it decides on may have changed, in
// place of polling. notify() marks a change: a waiting task resumes once (by
// a job posted to the executor), however many changes are marked before that
// job runs; a change marked while nobody waits makes the next wait() return
// at once, so a change made while the task was busy is never missed.
// anyThreadNotifier() gives a function that does the same from any thread
// with at most one hop to the executor in flight; it may outlive the signal
// (it then does nothing).
//
// The executor's thread only, apart from the notifier; one waiter at a time
// (a second wait() wakes the first). A cancelled wait ends with
// CancellationError.
class WakeSignal {
 public:
  explicit WakeSignal(Executor& executor);
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void notify();
  std::function<void()> anyThreadNotifier() const;
  Task<void> wait();
  // How many waits have ended, at once or woken.
  std::uint64_t wakeups() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace norvale
