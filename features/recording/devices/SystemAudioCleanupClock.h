#pragma once

#include <cstdint>
#include <functional>

namespace norvale {

class SerialQueue;

// The clock of system-audio cleanups: a monotonic nanosecond reading and a
// one-shot alarm at an absolute deadline on that clock, cancellable through
// the returned action. Both are callable from any thread; the alarm's handler
// runs on a background thread.
struct SystemAudioCleanupClock {
  using Cancel = std::function<void()>;

  std::function<std::uint64_t()> now;
  std::function<Cancel(std::uint64_t deadline, std::function<void()> handler)> alarm;

  // The capture lifetime clock (continuous, counts through sleep) with alarms
  // on `alarms`, which must outlive every alarm armed (cancelling one
  // included).
  static SystemAudioCleanupClock continuous(SerialQueue& alarms);
};

}  // namespace norvale
