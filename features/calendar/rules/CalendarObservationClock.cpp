/*
 * Measures time from a process-wide origin and turns a backwards reading into kUnusable.
 */
#include "features/calendar/rules/CalendarObservationClock.h"

#include "base/async/Clock.h"

namespace norvale {

namespace {

std::int64_t continuousNS() {
  return SystemClock::shared().now(ClockKind::continuous).count();
}

}  // namespace

std::uint64_t CalendarObservationClock::elapsedNS(std::int64_t originNS, std::int64_t nowNS) {
  if (nowNS < originNS) return kUnusable;
  // Unsigned subtraction gives the true span even where the signed one would overflow, as from
  // INT64_MIN to INT64_MAX.
  const auto elapsed = static_cast<std::uint64_t>(nowNS) - static_cast<std::uint64_t>(originNS);
  return elapsed == kUnusable ? kUnusable : elapsed;
}

std::uint64_t CalendarObservationClock::nowNS() {
  // Initialized once, even with several threads, and before the second reading is taken.
  static const std::int64_t origin = continuousNS();
  return elapsedNS(origin, continuousNS());
}

}  // namespace norvale
