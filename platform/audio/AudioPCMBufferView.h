#pragma once

#include <array>
#include <cstdint>

#include "platform/audio/AudioFormat.h"

namespace norvale {

// A device buffer as the converter reads it, without owning it: the format,
// how many frames it holds and may hold, and where its samples are. With an
// interleaved format data[0] holds frameCapacity × channelCount samples; with
// a non-interleaved one data[c] holds channel c. Samples are native-endian of
// the format's sample type. The caller keeps the memory alive for the call.
struct AudioPCMBufferView {
  static constexpr std::uint32_t maximumChannels = 8;

  AudioFormat format;
  std::uint32_t frameLength = 0;
  std::uint32_t frameCapacity = 0;
  std::array<const void*, maximumChannels> data{};
};

}  // namespace norvale
