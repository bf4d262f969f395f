#pragma once

#include <cstdint>

namespace norvale {

// How a device delivers PCM: the part of a platform stream format that the
// converter needs. The platform audio layer fills it from the device's
// negotiated format. A plain value.
struct AudioFormat {
  enum class SampleType { float32, float64, int16, int32 };

  // Layout tag for "channels are discrete, in order": OR-ed with the channel
  // count. The platform layer sets it for multichannel inputs whose channels
  // carry no speaker positions.
  static constexpr std::uint32_t discreteInOrderLayoutTag = 0x930000;

  double sampleRate = 0;
  std::uint32_t channelCount = 0;
  SampleType sampleType = SampleType::float32;
  bool interleaved = true;
  std::uint32_t channelLayoutTag = 0;  // 0: none

  bool operator==(const AudioFormat&) const = default;
};

}  // namespace norvale
