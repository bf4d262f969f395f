#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioTimestamp.h"

namespace norvale {

// One buffer of an IO callback: interleaved samples of `channels` channels,
// or one channel of a planar format. `data` may be null (a malformed buffer).
struct AudioBufferView {
  std::uint32_t channels = 0;
  std::uint32_t byteSize = 0;
  const void* data = nullptr;
};

// The platform side of one capture of other applications' sound, in the
// order the tap session uses it: the own process, a tap of everyone else,
// the capture device around the tap with its IO callback and change
// listeners, and the teardown. Object ids are non-zero numbers of this HAL.
//
// Control operations run on the session's control queue and throw:
// NativeSystemAudioHALFailure with the raw status when the HAL preserves
// status, else AudioCaptureFailure(systemCaptureFailed); startIO/stopIO
// without an installed IO callback throw invalidState. The IO callback runs
// on the HAL's IO thread; `changed` on its event thread.
class SystemAudioTapHAL {
 public:
  using IOCallback = std::function<void(std::span<const AudioBufferView> buffers,
                                        const AudioTimestamp& timestamp)>;

  virtual ~SystemAudioTapHAL() = default;

  virtual std::uint32_t ownProcess() = 0;
  virtual std::uint32_t createTap(std::uint32_t excludedProcess) = 0;
  virtual std::string tapUID(std::uint32_t tap) = 0;
  virtual AudioFormat tapFormat(std::uint32_t tap) = 0;
  virtual std::uint32_t createAggregate(const std::string& tapUID) = 0;
  // 1 while the capture device is alive.
  virtual std::uint32_t isAlive(std::uint32_t aggregate) = 0;
  virtual AudioFormat inputFormat(std::uint32_t aggregate) = 0;
  virtual void installIO(std::uint32_t aggregate, IOCallback callback) = 0;
  virtual void installListeners(std::uint32_t tap, std::uint32_t aggregate,
                                std::function<void()> changed) = 0;
  virtual void startIO(std::uint32_t aggregate) = 0;
  virtual void stopIO(std::uint32_t aggregate) = 0;
  virtual void removeListeners() = 0;
  virtual void destroyIO(std::uint32_t aggregate) = 0;
  virtual void destroyAggregate(std::uint32_t aggregate) = 0;
  virtual void destroyTap(std::uint32_t tap) = 0;
};

}  // namespace norvale
