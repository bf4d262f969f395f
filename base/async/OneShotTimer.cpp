#include "base/async/OneShotTimer.h"

#include <utility>

namespace norvale {

void OneShotTimer::start(Executor& executor, ClockKind clock, Nanoseconds delay,
                         Executor::Job job) {
  cancel();
  executor_ = &executor;
  timer_ = executor.postAfter(clock, delay, [this, job = std::move(job)] {
    // Idle before the job runs: the job may start the timer again, or
    // destroy its owner together with this handle.
    timer_ = 0;
    job();
  });
}

void OneShotTimer::cancel() {
  if (timer_ != 0) executor_->cancel(std::exchange(timer_, 0));
}

}  // namespace norvale
