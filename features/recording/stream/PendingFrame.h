#pragma once

#include <compare>
#include <cstdint>

#include "platform/audio/AudioSource.h"

namespace norvale {

// The position of one sent frame on the capture socket: its sequence
// inside a connection generation of its source. Held until the service
// acknowledges it. A plain, ordered value.
struct PendingFrame {
  std::int64_t sequence = 0;
  std::int64_t generation = 0;
  AudioSource source = AudioSource::microphone;

  auto operator<=>(const PendingFrame&) const = default;
};

}  // namespace norvale
