#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/async/Executor.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace norvale {

// The application's main-thread executor: one GLib source attached to one
// main context (the default one unless told otherwise) holds its queue of
// jobs and its timers, so they run wherever that context is iterated: GTK's
// main loop in the app, a test's own loop elsewhere.
//
// One dispatch of the source runs the timers that are due and the queued
// jobs in order, and goes on with the jobs those post (a task resumed by a
// timer, a wake handed on) for up to kChainBudget before it lets the loop
// poll again: each turn of the loop prepares, polls and checks every GTK and
// WebKit source, which costs more than most of the jobs. Other sources wait
// at most that budget (plus the job running) behind a chain of jobs. The
// source may recurse: a job that runs a nested loop (a modal alert) lets
// later jobs run inside it, in order, as before.
//
// post(), postAfter() and cancel() are thread-safe; a post from another
// thread wakes the loop only when the queue was empty. isCurrent() holds on
// the thread that built the executor (the main thread) and on any thread
// that iterates its context at the time. Timers follow their own clock: the
// loop sleeps until the earliest deadline (rounded up to the millisecond),
// and at most a second at a time for a timer on the continuous or wall
// clock, so that it notices a sleep of the machine or a change of the wall
// clock soon after. Destroying the executor detaches its source and drops
// the jobs and timers that have not run.
class GLibExecutor final : public Executor {
 public:
  // How long one dispatch goes on with jobs posted while it runs.
  static constexpr Nanoseconds kChainBudget = std::chrono::milliseconds(2);

  explicit GLibExecutor(GMainContext* context = nullptr,
                        const Clock& clock = SystemClock::shared());
  ~GLibExecutor() override;
  GLibExecutor(const GLibExecutor&) = delete;
  GLibExecutor& operator=(const GLibExecutor&) = delete;

  void post(Job job) override;
  TimerID postAfter(ClockKind clock, Nanoseconds delay, Job job) override;
  void cancel(TimerID timer) override;
  const Clock& clock() const override { return clock_; }
  bool isCurrent() const override;

  GMainContext* context() const { return context_; }
  // How many jobs and timers have started to run so far.
  std::uint64_t dispatches() const { return dispatches_.load(std::memory_order_relaxed); }
  // How many times the loop dispatched the executor's source so far: each
  // is one turn of the loop (tests compare it with dispatches()).
  std::uint64_t turns() const { return turns_.load(std::memory_order_relaxed); }

  // The GLib source's own callbacks; opaque outside the .cpp.
  struct Source;

 private:
  using Deadline = std::pair<Nanoseconds, TimerID>;
  struct Timer {
    ClockKind clock;
    Nanoseconds deadline;
    Job job;
  };

  static constexpr std::size_t kClocks = 3;

  // With mutex_ held: whether a job or timer is ready now; otherwise the
  // wait before the earliest timer is due, in milliseconds (-1: none).
  bool readyLocked(int* timeoutMilliseconds) const;
  // Runs what is ready, chained jobs within the budget.
  void dispatch();
  // With mutex_ held: takes the next job to run, a due timer's first.
  bool takeLocked(Job* job);
  void wakeIfElsewhere();

  GMainContext* context_;
  const Clock& clock_;
  const std::thread::id thread_ = std::this_thread::get_id();
  GSource* source_ = nullptr;
  mutable std::mutex mutex_;
  std::deque<Job> jobs_;
  std::map<TimerID, Timer> timers_;
  // Each clock's timers by deadline.
  std::array<std::set<Deadline>, kClocks> deadlines_;
  TimerID nextTimerID_ = 1;
  std::atomic<std::uint64_t> dispatches_{0};
  std::atomic<std::uint64_t> turns_{0};
};

}  // namespace norvale
