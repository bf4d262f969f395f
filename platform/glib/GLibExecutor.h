#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/async/Executor.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace norvale {

// The application's main-thread executor: jobs and timers are GLib sources
// attached to one main context (the default one unless told otherwise), so
// they run wherever that context is iterated: GTK's main loop in the app, a
// test's own loop elsewhere.
//
// post(), postAfter() and cancel() are thread-safe. isCurrent() holds on the
// thread that built the executor (the main thread) and on any thread that
// iterates its context at the time. Timers use GLib's
// monotonic timeouts; a timer on the continuous or wall clock re-checks its
// own clock when it fires and waits again if that clock has not reached the
// deadline, and waits at most a second at a time so that it notices a sleep
// of the machine or a change of the wall clock soon after.
class GLibExecutor final : public Executor {
 public:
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
  // How many jobs and timers have started to run so far (a timer that only
  // waits again on its own clock does not count).
  std::uint64_t dispatches() const { return dispatches_->load(std::memory_order_relaxed); }

 private:
  struct Timer;
  void arm(TimerID id);
  static int fire(void* data);

  GMainContext* context_;
  const Clock& clock_;
  const std::thread::id thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::map<TimerID, std::unique_ptr<Timer>> timers_;
  TimerID nextTimerID_ = 1;
  // Shared with posted jobs, which may run after the executor is gone.
  std::shared_ptr<std::atomic<std::uint64_t>> dispatches_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace norvale
