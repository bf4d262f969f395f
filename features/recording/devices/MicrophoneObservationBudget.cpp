/*
 * Measures a time window from construction and adds up charged bytes, throwing once either
 * allowance is exceeded.
 */
#include "features/recording/devices/MicrophoneObservationBudget.h"

#include <chrono>

#include "base/async/Clock.h"
#include "features/recording/devices/AudioDeviceFailures.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

std::uint64_t uptimeNowNS() {
  auto now = SystemClock::shared().now(ClockKind::uptime).count();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

using audiodevices::unavailable;

}  // namespace

// now_ is initialised before start_, which already calls it.
MicrophoneObservationBudget::MicrophoneObservationBudget(std::function<std::uint64_t()> now)
    : now_(now ? std::move(now) : std::function<std::uint64_t()>(uptimeNowNS)), start_(now_()) {}

bool MicrophoneObservationBudget::windowHolds() const {
  std::uint64_t now = now_();
  // The order test comes first because the unsigned difference would wrap if the clock went back.
  return now >= start_ && now - start_ < windowNS;
}

void MicrophoneObservationBudget::checkWindow() const {
  if (!windowHolds()) unavailable();
}

void MicrophoneObservationBudget::consume(std::int64_t bytes) {
  // Sixteen values of 65,536 bytes reach 1,048,576 exactly and pass; one further byte is refused.
  if (bytes < 0 || bytes > maximumValueBytes || !windowHolds() || bytes_ + bytes > maximumBytes)
    unavailable();
  bytes_ += bytes;
}

}  // namespace norvale
