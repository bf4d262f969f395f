#include "core/audiodevices/SystemAudioCleanupClock.h"

#include <algorithm>
#include <limits>

#include "core/async/SerialQueue.h"
#include "core/audio/CaptureLifetimeClock.h"

namespace norvale {

namespace {

SerialQueue& alarmQueue() {
  // Never destroyed: an alarm may be armed while the process exits.
  static SerialQueue* queue = new SerialQueue("system-audio-cleanup-alarm");
  return *queue;
}

}  // namespace

SystemAudioCleanupClock SystemAudioCleanupClock::continuous() {
  SystemAudioCleanupClock clock;
  clock.now = [] { return CaptureLifetimeClock::shared().nowNS(); };
  clock.alarm = [](std::uint64_t deadline, std::function<void()> handler) -> Cancel {
    std::uint64_t now = CaptureLifetimeClock::shared().nowNS();
    std::uint64_t delay = deadline > now ? deadline - now : 0;
    delay = std::min<std::uint64_t>(delay, std::numeric_limits<std::int64_t>::max());
    SerialQueue& queue = alarmQueue();
    auto id = queue.postAfter(ClockKind::continuous, Nanoseconds(static_cast<std::int64_t>(delay)),
                              std::move(handler));
    return [id] { alarmQueue().cancel(id); };
  };
  return clock;
}

}  // namespace norvale
