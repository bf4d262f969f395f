#pragma once

#include <functional>

#include "base/async/Task.h"

namespace norvale {

class Clock;

// The clock every local backend time is measured on: seconds as a double.
// `now` may be called from any thread and never runs backwards;
// `waitUntil(t)` suspends the awaiting task until about t and never fails
// (a cancelled wait returns at once). A wait is one timer of at most 160 s:
// callers that must not act early loop while now() < t.
class LocalBackendSupervisorClock {
 public:
  LocalBackendSupervisorClock(std::function<double()> now,
                              std::function<Task<void>(double)> waitUntil)
      : now_(std::move(now)), waitUntil_(std::move(waitUntil)) {}

  // Uptime (CLOCK_MONOTONIC) of the machine.
  static LocalBackendSupervisorClock continuous();
  // The uptime of `clock`, waited on with timers of the awaiting task's
  // executor, which must measure time on the same clock (a manual executor
  // and its own clock in tests). `clock` must outlive the value.
  static LocalBackendSupervisorClock uptimeOf(const Clock& clock);

  double now() const { return now_(); }
  Task<void> waitUntil(double time) const { return waitUntil_(time); }

 private:
  std::function<double()> now_;
  std::function<Task<void>(double)> waitUntil_;
};

}  // namespace norvale
