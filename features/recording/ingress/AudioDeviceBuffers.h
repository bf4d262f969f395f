#pragma once

#include <array>
#include <cstdint>

#include "platform/audio/AudioFormat.h"

namespace norvale {

// One device callback's PCM as the platform layer hands it to the ingress: the
// stream format, the frame count and the callback's buffer list, without
// owning any of it. An interleaved format has one buffer holding every
// channel; a non-interleaved one has one buffer per channel. Valid only for
// the duration of the callback; nothing in it is trusted.
struct AudioDeviceBuffers {
  struct Buffer {
    const void* data = nullptr;
    std::uint32_t byteSize = 0;
    std::uint32_t channelCount = 0;
  };
  static constexpr std::uint32_t maximumBuffers = 8;

  AudioFormat format;
  std::uint32_t frameLength = 0;
  std::uint32_t frameCapacity = 0;
  std::uint32_t bufferCount = 0;
  std::array<Buffer, maximumBuffers> buffers{};
};

// Bytes of one sample of `type`.
constexpr std::uint32_t bytesPerSample(AudioFormat::SampleType type) {
  switch (type) {
    case AudioFormat::SampleType::int16:
      return 2;
    case AudioFormat::SampleType::float32:
    case AudioFormat::SampleType::int32:
      return 4;
    case AudioFormat::SampleType::float64:
      return 8;
  }
  return 0;
}

// Bytes of one frame in one buffer of the list: every channel when
// interleaved, one channel otherwise.
constexpr std::uint32_t bytesPerBufferFrame(const AudioFormat& format) {
  return bytesPerSample(format.sampleType) * (format.interleaved ? format.channelCount : 1);
}

}  // namespace norvale
