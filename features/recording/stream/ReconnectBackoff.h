#pragma once

#include <cstdint>

namespace norvale {

// How long a reconnect of the capture socket waits before its next try:
// 0.5 s while the outage is younger than 10 s, so a short drop heals at
// once; after that the wait doubles from 0.5 s up to 5 s, each wait drawn
// between its half and its whole so that many clients do not retry in step.
// There is no limit on the number of tries. Pure; any thread.
class ReconnectBackoff {
 public:
  static constexpr std::uint64_t firstDelayNS = 500'000'000;
  static constexpr std::uint64_t fastPhaseNS = 10'000'000'000;
  static constexpr std::uint64_t maximumDelayNS = 5'000'000'000;

  // `outageNS`: time since the attempt's first failure; `slowTries`: tries
  // already made after the fast phase ended; `unit`: a random draw in
  // [0, 1).
  static std::uint64_t delayNS(std::uint64_t outageNS, std::uint32_t slowTries, double unit);
};

}  // namespace norvale
