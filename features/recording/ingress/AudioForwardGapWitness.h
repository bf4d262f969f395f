#pragma once

#include <optional>
#include <string_view>

#include "platform/audio/AudioSource.h"

namespace norvale {

// What is known of a forward gap in one source's timestamps: which source,
// which clock saw it, and how long it was. A gap longer than the cap is
// recorded at the cap with isLowerBound set. A plain value; any thread.
struct AudioForwardGapWitness {
  enum class Clock { hostPTS, halSamplePosition, callbackFallback };

  AudioSource source = AudioSource::microphone;
  Clock clock = Clock::hostPTS;
  double deltaMilliseconds = 0;
  bool isLowerBound = false;

  bool operator==(const AudioForwardGapWitness&) const = default;

  // "hostPTS", "halSamplePosition" or "callbackFallback".
  static constexpr std::string_view rawValue(Clock clock) noexcept {
    switch (clock) {
      case Clock::hostPTS:
        return "hostPTS";
      case Clock::halSamplePosition:
        return "halSamplePosition";
      case Clock::callbackFallback:
        return "callbackFallback";
    }
    return "hostPTS";
  }
  // Exactly one of the three raw values (letter case included), else none.
  static constexpr std::optional<Clock> clockFromRawValue(std::string_view text) noexcept {
    for (Clock clock : {Clock::hostPTS, Clock::halSamplePosition, Clock::callbackFallback}) {
      if (rawValue(clock) == text) return clock;
    }
    return std::nullopt;
  }
};

}  // namespace norvale
