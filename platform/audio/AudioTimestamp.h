#pragma once

#include <cstdint>

namespace norvale {

// The time of one device IO slice. Host time is in nanoseconds of the
// monotonic clock (CLOCK_MONOTONIC); the sample time counts frames since the
// stream began, holes included. A plain value.
struct AudioTimestamp {
  static constexpr std::uint32_t sampleTimeValid = 1;
  static constexpr std::uint32_t hostTimeValid = 2;

  std::uint32_t flags = 0;
  double sampleTime = 0;
  std::uint64_t hostTimeNS = 0;
};

}  // namespace norvale
