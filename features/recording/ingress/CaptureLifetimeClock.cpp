#include "features/recording/ingress/CaptureLifetimeClock.h"

#include <limits>

#include "features/recording/ingress/AudioArithmetic.h"

namespace norvale {

std::uint64_t CaptureLifetimeClock::nowNS() const noexcept {
  std::int64_t origin = origin_.load(std::memory_order_acquire);
  if (origin == kUnset) {
    const std::int64_t first = clock_.now(kind_).count();
    if (origin_.compare_exchange_strong(origin, first, std::memory_order_acq_rel)) return 0;
    // Another thread set the origin first; read the clock again below so the
    // reading is not older than that origin.
  }
  const std::int64_t now = clock_.now(kind_).count();
  if (now < origin) return audio::allOnes;
  // Both are signed 64-bit, so the difference always fits unsigned 64 bits.
  return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(origin);
}

const CaptureLifetimeClock& CaptureLifetimeClock::shared() {
  static const CaptureLifetimeClock clock(SystemClock::shared());
  return clock;
}

}  // namespace norvale
