/*
 * Keeps the signal in a shared State that a suspended wait co-owns, while notifiers and cancel
 * handlers hold it weakly. A change resolves the stored waiter or leaves a mark that the next
 * wait() consumes. Changes from other threads first post a job, so notify() itself runs on the
 * executor.
 */
#include "base/async/WakeSignal.h"

#include <atomic>
#include <optional>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/Executor.h"

namespace norvale {

struct WakeSignal::State {
  explicit State(Executor& executor) : executor(executor) {}

  void notify() {
    if (waiter) {
      // The slot is emptied before resolving, so a completed waiter is never left in it.
      const Completion<void> woken = *waiter;
      waiter.reset();
      resuming = true;
      woken.resolve();
    } else if (!resuming) {
      // A resumption already on its way sees this change when it runs.
      notified = true;
    }
  }

  Executor& executor;
  std::optional<Completion<void>> waiter;
  std::uint64_t waiterSerial = 0;
  bool notified = false;
  bool resuming = false;
  std::uint64_t wakeups = 0;
  std::atomic<bool> hopPosted{false};
};

WakeSignal::WakeSignal(Executor& executor) : state_(std::make_shared<State>(executor)) {}

WakeSignal::~WakeSignal() = default;

void WakeSignal::notify() {
  state_->notify();
}

std::function<void()> WakeSignal::anyThreadNotifier() const {
  return [weak = std::weak_ptr<State>(state_)] {
    const std::shared_ptr<State> state = weak.lock();
    // The exchange lets one caller through: 50 calls before the posted job runs make one post.
    if (!state || state->hopPosted.exchange(true)) return;
    state->executor.post([weak] {
      const std::shared_ptr<State> posted = weak.lock();
      if (!posted) return;
      // Cleared before notifying, so a change made from here on posts a new job.
      posted->hopPosted = false;
      posted->notify();
    });
  };
}

Task<void> WakeSignal::wait() {
  const std::shared_ptr<State> state = state_;
  if (state->resuming) {
    // A woken wait whose task never resumed (its frame went away): the
    // changes it skipped are still to be seen.
    state->resuming = false;
    state->notified = true;
  }
  if (state->waiter) state->notify();
  if (!state->notified) {
    // Ties the cancel handler to its own wait. If wait 2 has replaced wait 1, cancelling 1 finds
    // serial 2 and leaves the new waiter alone.
    const std::uint64_t serial = ++state->waiterSerial;
    co_await CompletionAwaiter<void>([state, serial](Completion<void> done, const TaskContext&) {
      state->waiter.emplace(done);
      return std::function<void()>([weak = std::weak_ptr<State>(state), serial, done] {
        if (const std::shared_ptr<State> owner = weak.lock();
            owner && owner->waiterSerial == serial) {
          owner->waiter.reset();
        }
        done.reject(std::make_exception_ptr(CancellationError()));
      });
    });
  }
  state->notified = false;
  state->resuming = false;
  ++state->wakeups;
}

std::uint64_t WakeSignal::wakeups() const {
  return state_->wakeups;
}

}  // namespace norvale
