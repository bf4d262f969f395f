/*
 * Scales seconds to whole nanoseconds, answering nullopt for input it can't represent: 1.5 s gives
 * 1'500'000'000.
 */
#include "features/recording/ingress/AudioProbeTimestamp.h"

#include <cmath>

namespace norvale {

std::optional<std::uint64_t> AudioProbeTimestamp::nanoseconds(double seconds, bool isNumeric,
                                                              std::int64_t epoch) noexcept {
  // NaN passes the sign test, since comparing it yields false; isfinite is what stops it.
  if (!isNumeric || epoch != 0 || !std::isfinite(seconds) || seconds < 0) return std::nullopt;
  const double ns = seconds * 1e9;
  // 2^64 exactly; every double below it converts without overflow.
  if (!std::isfinite(ns) || ns >= 18'446'744'073'709'551'616.0) return std::nullopt;
  return static_cast<std::uint64_t>(ns);
}

}  // namespace norvale
