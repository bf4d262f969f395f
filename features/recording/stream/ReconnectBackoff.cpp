/*
 * Computes one reconnect delay from the caller's outage age, try count and random draw, keeping no
 * state.
 */
#include "features/recording/stream/ReconnectBackoff.h"

#include <algorithm>

namespace norvale {

std::uint64_t ReconnectBackoff::delayNS(std::uint64_t outageNS, std::uint32_t slowTries,
                                        double unit) {
  if (outageNS < fastPhaseNS) return firstDelayNS;
  std::uint64_t ceiling = firstDelayNS;
  // Stopping at the maximum keeps a huge `slowTries` from overflowing the doubling.
  for (std::uint32_t i = 0; i < slowTries && ceiling < maximumDelayNS; ++i) ceiling *= 2;
  ceiling = std::min(ceiling, maximumDelayNS);
  const double clamped = std::clamp(unit, 0.0, 1.0);
  return ceiling / 2 + static_cast<std::uint64_t>(static_cast<double>(ceiling / 2) * clamped);
}

}  // namespace norvale
