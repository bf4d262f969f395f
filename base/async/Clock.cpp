/*
 * Reads the system clock that matches the requested kind and returns it as a single nanosecond
 * count.
 */
#include "base/async/Clock.h"

#include <time.h>

namespace norvale {

Nanoseconds SystemClock::now(ClockKind kind) const {
  clockid_t id = CLOCK_MONOTONIC;
  switch (kind) {
    case ClockKind::uptime:
      id = CLOCK_MONOTONIC;
      break;
    case ClockKind::continuous:
      id = CLOCK_BOOTTIME;
      break;
    case ClockKind::wall:
      id = CLOCK_REALTIME;
      break;
  }
  timespec ts{};
  clock_gettime(id, &ts);
  // For example, tv_sec 2 and tv_nsec 5 give 2,000,000,005 ns.
  return std::chrono::seconds(ts.tv_sec) + Nanoseconds(ts.tv_nsec);
}

const SystemClock& SystemClock::shared() {
  static const SystemClock clock;
  return clock;
}

}  // namespace norvale
