#pragma once

#include <cstdint>
#include <limits>

namespace norvale {

// The calendar's monotonic clock: nanoseconds on the continuous clock (it
// counts through sleep) since an origin taken at first use, process-wide.
// Any thread.
class CalendarObservationClock {
 public:
  CalendarObservationClock() = delete;

  // Readers treat this value as "the clock is unusable".
  static constexpr std::uint64_t kUnusable = std::numeric_limits<std::uint64_t>::max();

  static std::uint64_t nowNS();
  // The same rule over given readings, for tests of the edges.
  static std::uint64_t elapsedNS(std::int64_t originNS, std::int64_t nowNS);
};

}  // namespace norvale
