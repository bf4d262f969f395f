#include "base/async/PacedJob.h"

#include <utility>

namespace norvale {

PacedJob::PacedJob(Executor& executor, Nanoseconds interval, std::function<void()> job)
    : executor_(executor), interval_(interval), job_(std::move(job)) {}

PacedJob::~PacedJob() {
  if (timer_) executor_.cancel(timer_);
}

void PacedJob::request() {
  if (timer_) return;
  const Nanoseconds now = executor_.clock().now(ClockKind::continuous);
  if (!lastRun_ || now - *lastRun_ >= interval_) {
    run();
    return;
  }
  // The timer's job runs only while this lives: the destructor cancels it.
  timer_ = executor_.postAfter(ClockKind::continuous, *lastRun_ + interval_ - now, [this] {
    timer_ = 0;
    run();
  });
}

void PacedJob::ran() {
  if (timer_) executor_.cancel(timer_);
  timer_ = 0;
  lastRun_ = executor_.clock().now(ClockKind::continuous);
}

void PacedJob::run() {
  lastRun_ = executor_.clock().now(ClockKind::continuous);
  // The job may destroy this; nothing is touched after it.
  auto job = job_;
  job();
}

}  // namespace norvale
