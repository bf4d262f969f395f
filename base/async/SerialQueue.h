#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/async/Executor.h"

namespace norvale {

// A worker thread that runs jobs one at a time in the order posted, and
// timers once their clock reaches the deadline: the home of work that must
// stay off the main thread but in order (format conversion, device events,
// image decoding).
//
// post(), postAfter() and cancel() are thread-safe. A timer cancelled from
// the queue's own thread never runs afterwards. Destroying the queue drops
// jobs that have not started, waits for the running one, and joins the
// thread; it must not be destroyed from its own thread.
class SerialQueue final : public Executor {
 public:
  explicit SerialQueue(std::string name, const Clock& clock = SystemClock::shared());
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(Job job) override;
  TimerID postAfter(ClockKind clock, Nanoseconds delay, Job job) override;
  void cancel(TimerID timer) override;
  const Clock& clock() const override { return clock_; }

  // True when called from the queue's own thread.
  bool isCurrent() const override;
  const std::string& name() const { return name_; }

 private:
  struct Timer {
    ClockKind clock;
    Nanoseconds deadline;
    Job job;
  };
  void run();
  // With mutex_ held: the job to run now, if any, else how long to wait.
  bool takeNext(Job* job, Nanoseconds* wait);

  const std::string name_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::map<TimerID, Timer> timers_;
  TimerID nextTimerID_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace norvale
