#pragma once

#include <functional>
#include <memory>

#include "base/async/Clock.h"

namespace norvale {

class Executor;

// Runs a job on `queue` at once and then every `interval` (on the uptime
// clock) until cancelled or destroyed. The executor has one-shot timers only,
// so each run schedules the next.
//
// Made, cancelled and destroyed on one thread (the capture driver's main
// thread); the job runs on the queue. After cancel() returns the job never
// starts again, though a run already under way on the queue may finish. The
// queue must outlive the timer's last run; the job must be safe to run after
// its owner is gone (hold what it needs weakly).
class RepeatingQueueTimer {
 public:
  RepeatingQueueTimer(Executor& queue, Nanoseconds interval, std::function<void()> job);
  ~RepeatingQueueTimer();
  RepeatingQueueTimer(const RepeatingQueueTimer&) = delete;
  RepeatingQueueTimer& operator=(const RepeatingQueueTimer&) = delete;

  void cancel();

 private:
  struct State;
  static void fire(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace norvale
