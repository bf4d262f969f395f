#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/async/Executor.h"

namespace norvale {

// An executor for tests: nothing runs until the test says so, and time is
// virtual. All three clocks start at fixed values and move together on
// advance(); jump() moves one clock alone, as a system sleep moves the
// continuous and wall clocks but not uptime.
//
// post() is thread-safe; everything else runs on the test's thread, the one
// that built the executor (isCurrent() is true there). Destroying it drops
// the jobs and timers that have not run, as the application's executor
// does.
class ManualExecutor final : public Executor, private Clock {
 public:
  ManualExecutor();
  ~ManualExecutor() override;

  void post(Job job) override;
  TimerID postAfter(ClockKind clock, Nanoseconds delay, Job job) override;
  void cancel(TimerID timer) override;
  const Clock& clock() const override { return *this; }
  Nanoseconds now(ClockKind kind) const override;
  bool isCurrent() const override;

  // Runs posted jobs, including those they post, until none is left.
  // Returns how many ran.
  std::size_t runUntilIdle();
  // Moves every clock forward by `duration`, firing due timers in deadline
  // order (each followed by runUntilIdle) at their own virtual instant.
  void advance(Nanoseconds duration);
  // Moves one clock forward alone and fires the timers that became due.
  void jump(ClockKind kind, Nanoseconds duration);
  // Runs until `done` holds, advancing to the next timer whenever idle.
  // Returns false when nothing is left to run, or when `limit` of virtual
  // time passed, before `done` held.
  bool runUntil(const std::function<bool()>& done, Nanoseconds limit = std::chrono::hours(24));

  std::size_t pendingTimerCount() const;

 private:
  struct Timer {
    ClockKind clock;
    Nanoseconds deadline;
    Job job;
  };
  // Earliest timer by the time still to wait, and how long that is.
  std::map<TimerID, Timer>::iterator nextTimer(Nanoseconds* wait);
  void fireDueTimers();

  mutable std::mutex mutex_;
  std::deque<Job> jobs_;
  std::map<TimerID, Timer> timers_;
  TimerID nextTimerID_ = 1;
  Nanoseconds clocks_[3];
  const std::thread::id thread_ = std::this_thread::get_id();
};

}  // namespace norvale
