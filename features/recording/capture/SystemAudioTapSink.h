#pragma once

#include <mutex>
#include <optional>
#include <span>

#include "base/crypto/UUID.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/SystemAudioTapHAL.h"

namespace norvale {

class AudioIngressPort;

// The receiver of the tap's IO buffers on the HAL's IO thread: checks each
// buffer list against the frozen format and hands it to the ingress, which
// copies it (no allocation here). Its lock is held for every buffer; the
// first failure turns it off for good and is reported once with its route
// revision. Buffer contents are untrusted.
class SystemAudioTapSink {
 public:
  static constexpr std::size_t maximumBytesPerCallback = 131'072;

  // Without `revision`, the ingress's current system route revision.
  SystemAudioTapSink(AudioFormat format, AudioIngressPort& ingress,
                     std::optional<crypto::UUID> revision = std::nullopt);

  void receive(std::span<const AudioBufferView> buffers, const AudioTimestamp& timestamp);
  void deactivate();
  bool isActive();

 private:
  void failLocked(AudioCaptureFailure::Kind failure);
  // Fails with invalidPCM and logs which check refused the callback.
  void refuseLocked(const char* check, std::span<const AudioBufferView> buffers);

  std::mutex lock_;
  bool active_ = true;
  const AudioFormat format_;
  AudioIngressPort& ingress_;
  const crypto::UUID revision_;
};

}  // namespace norvale
