#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/audio/AudioSource.h"

namespace norvale {

// The room one device buffer holds in the ingress memory: its slot, its byte
// count and media duration. The ordinal is unique and increasing within one
// memory, so a ticket names exactly one admission. A plain value.
struct AudioIngressTicket {
  std::uint64_t ordinal = 0;
  std::size_t slot = 0;
  AudioSource source = AudioSource::microphone;
  std::int64_t bytes = 0;
  std::uint64_t mediaNS = 0;

  bool operator==(const AudioIngressTicket&) const = default;
};

}  // namespace norvale
