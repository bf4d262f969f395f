#pragma once

#include <chrono>

namespace norvale {

using Nanoseconds = std::chrono::nanoseconds;

// The three clocks the application reasons with:
// - uptime: stops while the machine sleeps (deadlines of running work, host time);
// - continuous: keeps counting through sleep (leases and expiries that the
//   service measures in real elapsed time);
// - wall: the calendar clock, which the user or NTP may move.
enum class ClockKind { uptime, continuous, wall };

// Read-only source of the current time on each clock. Implementations are
// safe to call from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Nanoseconds now(ClockKind kind) const = 0;
};

// The machine's clocks: CLOCK_MONOTONIC, CLOCK_BOOTTIME and CLOCK_REALTIME.
class SystemClock final : public Clock {
 public:
  Nanoseconds now(ClockKind kind) const override;
  static const SystemClock& shared();
};

}  // namespace norvale
