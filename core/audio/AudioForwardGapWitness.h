#pragma once

#include "core/audio/AudioSource.h"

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
};

}  // namespace norvale
