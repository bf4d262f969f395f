#include "features/recording/spool/TrustedSpoolClock.h"

#include <limits>

#include "features/recording/ingress/AudioArithmetic.h"
#include "features/recording/ingress/CaptureLifetimeClock.h"

namespace norvale {

double TrustedSpoolClock::now() {
  const std::uint64_t ns = CaptureLifetimeClock::shared().nowNS();
  // An unreadable clock gives a reading no authorization accepts.
  if (ns == audio::allOnes) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

}  // namespace norvale
