#pragma once

#include <cstdint>
#include <optional>

namespace norvale {

// Conversion of a platform media timestamp into nanoseconds for the probe
// window. Pure; any thread; real-time safe.
struct AudioProbeTimestamp {
  // Only a numeric time with epoch 0 and finite, non-negative seconds whose
  // nanoseconds (computed in double precision) are below 2^64; truncated.
  static std::optional<std::uint64_t> nanoseconds(double seconds, bool isNumeric,
                                                  std::int64_t epoch) noexcept;
};

}  // namespace norvale
