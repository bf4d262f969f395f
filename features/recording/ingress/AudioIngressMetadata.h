#pragma once

#include <cstdint>
#include <optional>

#include "base/crypto/UUID.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

// What travels with one owned copy of a device buffer from the device thread
// to the conversion queue: its source and times, the route it came from, and
// the shape of the copied PCM (the buffers of the list stored one after the
// other, each bytesPerBuffer long). A plain value, trivially copyable.
struct AudioIngressMetadata {
  // Declared, not defaulted: the implicit constructor is a zero-fill of the
  // whole value, made once per device buffer.
  AudioIngressMetadata() noexcept {}
  AudioSource source = AudioSource::microphone;
  std::uint64_t monoStartNS = 0;
  std::uint64_t arrivalNS = 0;
  bool timestampFallback = false;
  std::optional<double> microphoneSampleResidualNS;
  std::optional<crypto::UUID> sourceRevision;
  AudioFormat format;
  std::uint32_t frameLength = 0;
  std::uint32_t bufferCount = 0;
  std::uint32_t bytesPerBuffer = 0;
  // Audio of this source let go just before this buffer because the
  // conversion had fallen too far behind (ns of media; 0: none).
  std::uint64_t droppedBeforeNS = 0;
};

}  // namespace norvale
