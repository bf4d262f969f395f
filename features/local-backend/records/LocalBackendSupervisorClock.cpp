/*
 * Turns an uptime source into two closures: one reads seconds, the other converts an absolute time
 * into a single capped sleep.
 */
#include "features/local-backend/records/LocalBackendSupervisorClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/async/CancellationError.h"
#include "base/async/Clock.h"
#include "base/async/Sleep.h"

namespace norvale {

namespace {
constexpr double kLongestWait = 160.0;

Task<void> waitOn(std::function<double()> now, double time) {
  const double remaining = time - now();
  // Written as a negation so that a NaN remainder also returns here instead of reaching the
  // integer cast below.
  if (!(remaining > 0)) co_return;
  const double seconds = std::min(remaining, kLongestWait);
  try {
    // Rounding up keeps a fraction of a nanosecond from shortening the sleep.
    co_await sleepFor(ClockKind::uptime, std::chrono::nanoseconds(
                                             static_cast<std::int64_t>(std::ceil(seconds * 1e9))));
  } catch (const CancellationError&) {
    // A cancelled wait simply ends; the waiter checks its own state next.
  }
}
}  // namespace

LocalBackendSupervisorClock LocalBackendSupervisorClock::continuous() {
  return uptimeOf(SystemClock::shared());
}

LocalBackendSupervisorClock LocalBackendSupervisorClock::uptimeOf(const Clock& clock) {
  auto now = [&clock] {
    return std::chrono::duration<double>(clock.now(ClockKind::uptime)).count();
  };
  // The wait closure holds its own copy of `now`, which still refers to `clock`.
  return LocalBackendSupervisorClock(now, [now](double time) { return waitOn(now, time); });
}

}  // namespace norvale
