/*
 * Keeps posted jobs in a queue and timers in a map, and runs them only from the calls that drive
 * it. Running a job and moving time are separate steps: runUntilIdle() empties the queue,
 * fireDueTimers() runs what is due, and advance(), jump() and runUntil() move the clocks around
 * them. One mutex guards queue, timers and clocks, and it is released before a job runs, so that a
 * job can post, arm or cancel timers itself.
 */
#include "base/async/ManualExecutor.h"

#include <utility>

namespace norvale {

namespace {
// The enumerator's value is the slot in clocks_, so it must stay below 3 and the constructor's
// starting values follow the enum's order.
std::size_t indexOf(ClockKind kind) {
  return static_cast<std::size_t>(kind);
}
}  // namespace

ManualExecutor::ManualExecutor()
    // Distinct, recognisable starting values so a test cannot confuse clocks.
    : clocks_{std::chrono::seconds(1000), std::chrono::seconds(2000),
              std::chrono::seconds(1'800'000'000)} {}

ManualExecutor::~ManualExecutor() {
  // Jobs and timers that never ran are dropped outside the lock, until none
  // is left: what one holds may post on its way out (an owner the dropped
  // job destroys).
  for (;;) {
    std::deque<Job> jobs;
    std::map<TimerID, Timer> timers;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
      timers.swap(timers_);
    }
    if (jobs.empty() && timers.empty()) return;
  }
}

bool ManualExecutor::isCurrent() const {
  return std::this_thread::get_id() == thread_;
}

void ManualExecutor::post(Job job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
}

Executor::TimerID ManualExecutor::postAfter(ClockKind clock, Nanoseconds delay, Job job) {
  std::lock_guard lock(mutex_);
  TimerID id = nextTimerID_++;
  // A negative delay counts as zero: the timer is due at once but still waits for the next call
  // that fires timers.
  if (delay < Nanoseconds::zero()) delay = Nanoseconds::zero();
  timers_.emplace(id, Timer{clock, clocks_[indexOf(clock)] + delay, std::move(job)});
  return id;
}

void ManualExecutor::cancel(TimerID timer) {
  std::lock_guard lock(mutex_);
  // Erasing an id that has fired already, or 0, does nothing.
  timers_.erase(timer);
}

Nanoseconds ManualExecutor::now(ClockKind kind) const {
  std::lock_guard lock(mutex_);
  return clocks_[indexOf(kind)];
}

std::size_t ManualExecutor::runUntilIdle() {
  std::size_t count = 0;
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return count;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    ++count;
  }
}

// Call with mutex_ held; *wait is left as it was when there are no timers. Deadlines on different
// clocks cannot be compared directly: with clocks at 1000 s and 2000 s, deadlines of 1005 s and
// 2003 s leave 5 s and 3 s, so the second is next. On a tie the lower id, the one armed first,
// wins.
std::map<Executor::TimerID, ManualExecutor::Timer>::iterator ManualExecutor::nextTimer(
    Nanoseconds* wait) {
  auto best = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    Nanoseconds remaining = it->second.deadline - clocks_[indexOf(it->second.clock)];
    if (best == timers_.end() || remaining < *wait) {
      best = it;
      *wait = remaining;
    }
  }
  return best;
}

void ManualExecutor::fireDueTimers() {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      Nanoseconds wait{};
      auto it = nextTimer(&wait);
      if (it == timers_.end() || wait > Nanoseconds::zero()) break;
      job = std::move(it->second.job);
      timers_.erase(it);
    }
    job();
    runUntilIdle();
  }
}

void ManualExecutor::advance(Nanoseconds duration) {
  // Work already posted runs before time moves, so timers it arms count from the present instant.
  runUntilIdle();
  fireDueTimers();
  Nanoseconds left = duration;
  for (;;) {
    Nanoseconds step = left;
    {
      std::lock_guard lock(mutex_);
      Nanoseconds wait{};
      if (nextTimer(&wait) != timers_.end() && wait < left)
        step = std::max(wait, Nanoseconds::zero());
      // Each step ends at the next deadline or at the end of the duration. Advancing 250 ms with
      // timers due in 100 and 200 ms takes steps of 100, 100 and 50 ms.
      for (auto& clock : clocks_) clock += step;
    }
    left -= step;
    fireDueTimers();
    if (left <= Nanoseconds::zero()) break;
  }
}

void ManualExecutor::jump(ClockKind kind, Nanoseconds duration) {
  {
    std::lock_guard lock(mutex_);
    // The whole jump happens in one step, so a timer that fires sees the clock after the jump, not
    // at its own deadline.
    clocks_[indexOf(kind)] += duration;
  }
  runUntilIdle();
  fireDueTimers();
}

bool ManualExecutor::runUntil(const std::function<bool()>& done, Nanoseconds limit) {
  Nanoseconds spent{};
  for (;;) {
    runUntilIdle();
    fireDueTimers();
    if (done()) return true;
    Nanoseconds wait{};
    {
      std::lock_guard lock(mutex_);
      if (!jobs_.empty()) continue;
      if (nextTimer(&wait) == timers_.end()) return false;
    }
    // Checked before time moves: with a limit of 5 s and the next timer 10 s away, this returns
    // false and the clocks stay put. A timer exactly at the limit still runs.
    if (spent + wait > limit) return false;
    spent += wait;
    advance(wait);
  }
}

std::size_t ManualExecutor::pendingTimerCount() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

}  // namespace norvale
