/*
 * Turns one-shot executor timers into a repeating one: the constructor posts the first run, and
 * each run books its successor. Queued runs share ownership of the state, so they still find it
 * valid after the timer object is gone.
 */
#include "features/recording/capture/native/RepeatingQueueTimer.h"

#include <mutex>

#include "base/async/Executor.h"

namespace norvale {

struct RepeatingQueueTimer::State {
  State(Executor& queue, Nanoseconds interval, std::function<void()> job)
      : queue(queue), interval(interval), job(std::move(job)) {}
  Executor& queue;
  const Nanoseconds interval;
  const std::function<void()> job;
  std::mutex lock;
  bool cancelled = false;
  Executor::TimerID timer = 0;
};

RepeatingQueueTimer::RepeatingQueueTimer(Executor& queue, Nanoseconds interval,
                                         std::function<void()> job)
    : state_(std::make_shared<State>(queue, interval, std::move(job))) {
  queue.post([state = state_] { fire(state); });
}

RepeatingQueueTimer::~RepeatingQueueTimer() {
  cancel();
}

void RepeatingQueueTimer::cancel() {
  std::lock_guard guard(state_->lock);
  if (state_->cancelled) return;
  state_->cancelled = true;
  if (state_->timer != 0) state_->queue.cancel(state_->timer);
  state_->timer = 0;
}

void RepeatingQueueTimer::fire(const std::shared_ptr<State>& state) {
  {
    std::lock_guard guard(state->lock);
    if (state->cancelled) return;
  }
  // Runs without the lock, so the job may itself call cancel() without deadlock.
  state->job();
  std::lock_guard guard(state->lock);
  if (state->cancelled) return;
  // The interval counts from the job's end: with 100 ms and a 30 ms job, runs start about 130 ms
  // apart.
  state->timer =
      state->queue.postAfter(ClockKind::uptime, state->interval, [state] { fire(state); });
}

}  // namespace norvale
