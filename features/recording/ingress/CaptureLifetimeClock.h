#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "base/async/Clock.h"

namespace norvale {

// The monotonic clock of the capture lease: nanoseconds since an origin taken
// on the first reading. Lease deadlines, heartbeat times and RAM-buffer times
// all come from one instance, so they compare with each other. Reads the
// continuous clock (it keeps counting while the machine sleeps, so a lease
// runs out across a sleep as it does on the service).
//
// nowNS() is real-time safe and callable from any thread: one clock read and
// lock-free atomics, no allocation. The Clock passed in must outlive this.
class CaptureLifetimeClock {
 public:
  explicit CaptureLifetimeClock(const Clock& clock, ClockKind kind = ClockKind::continuous)
      : clock_(clock), kind_(kind) {}

  CaptureLifetimeClock(const CaptureLifetimeClock&) = delete;
  CaptureLifetimeClock& operator=(const CaptureLifetimeClock&) = delete;

  // Time since the origin; all ones when it is negative or does not fit.
  std::uint64_t nowNS() const noexcept;

  // The process-wide instance over the machine's continuous clock.
  static const CaptureLifetimeClock& shared();

 private:
  const Clock& clock_;
  const ClockKind kind_;
  mutable std::atomic<std::int64_t> origin_{kUnset};
  static constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::min();
};

}  // namespace norvale
