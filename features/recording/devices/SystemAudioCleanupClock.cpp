/*
 * Builds a cleanup clock on the shared lifetime clock, turning each absolute deadline into the
 * relative delay that the queue takes.
 */
#include "features/recording/devices/SystemAudioCleanupClock.h"

#include <algorithm>
#include <limits>

#include "base/async/SerialQueue.h"
#include "features/recording/ingress/CaptureLifetimeClock.h"

namespace norvale {

SystemAudioCleanupClock SystemAudioCleanupClock::continuous(SerialQueue& alarms) {
  SystemAudioCleanupClock clock;
  clock.now = [] { return CaptureLifetimeClock::shared().nowNS(); };
  clock.alarm = [&alarms](std::uint64_t deadline, std::function<void()> handler) -> Cancel {
    std::uint64_t now = CaptureLifetimeClock::shared().nowNS();
    // A passed deadline gives a delay of 0 instead of wrapping: at 500, a deadline of 800 gives
    // 300 and one of 400 gives 0.
    std::uint64_t delay = deadline > now ? deadline - now : 0;
    // Keeps the cast to a signed count from going negative.
    delay = std::min<std::uint64_t>(delay, std::numeric_limits<std::int64_t>::max());
    auto id = alarms.postAfter(ClockKind::continuous, Nanoseconds(static_cast<std::int64_t>(delay)),
                               std::move(handler));
    return [&alarms, id] { alarms.cancel(id); };
  };
  return clock;
}

}  // namespace norvale
