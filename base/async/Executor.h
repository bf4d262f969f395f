#pragma once

#include <cstdint>
#include <functional>

#include "base/async/Clock.h"

namespace norvale {

// Where asynchronous work resumes: the application's main thread, or a
// test's manual loop with virtual time.
//
// Contract:
// - post() may be called from any thread; the job runs later on the
//   executor's thread, never inline inside post().
// - postAfter() and cancel() may be called from any thread. A timer cancelled
//   on the executor's own thread never runs afterwards; one cancelled from
//   another thread may already be running.
// - Jobs run one at a time, in the order posted; timers run once their clock
//   reaches the deadline (a timer never fires early on its named clock).
// - isCurrent() says whether the caller runs on the executor's own thread;
//   objects that belong to one executor's thread VERIFY it at their entry
//   points.
class Executor {
 public:
  using Job = std::function<void()>;
  using TimerID = std::uint64_t;  // 0 is never a valid timer

  virtual ~Executor() = default;

  virtual void post(Job job) = 0;
  virtual TimerID postAfter(ClockKind clock, Nanoseconds delay, Job job) = 0;
  virtual void cancel(TimerID timer) = 0;
  virtual const Clock& clock() const = 0;
  virtual bool isCurrent() const = 0;
};

}  // namespace norvale
