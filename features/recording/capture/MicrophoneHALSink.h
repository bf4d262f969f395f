#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "features/recording/capture/MicrophoneHALTimestampAdmission.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioTimestamp.h"

namespace norvale {

class AudioIngressPort;
class MicrophoneInputHAL;

// The render target of one microphone session on the device's real-time
// input thread: renders each slice into its preallocated planes, admits the
// slice's timestamps and submits it to the ingress. Allocates nothing after
// construction. Its lock is held for the whole of every callback and by
// retire(), so no callback touches the planes after retire() returns.
// Failures turn it inactive for good and are reported once to the ingress.
class MicrophoneHALSink {
 public:
  // `format` is the client format (32-bit float, planar); `maximum` frames
  // per slice are preallocated per channel. The ingress must outlive this.
  MicrophoneHALSink(AudioFormat format, std::uint32_t maximum, AudioIngressPort& ingress,
                    std::function<std::uint64_t()> fallbackNowNS);
  MicrophoneHALSink(const MicrophoneHALSink&) = delete;
  MicrophoneHALSink& operator=(const MicrophoneHALSink&) = delete;

  // The body of the input callback; returns the status for the device.
  int receive(const AudioTimestamp& timestamp, std::uint32_t frames, MicrophoneInputHAL* hal);
  // Makes slices flow (unless retired).
  void activate();
  // Stops for good, zeroes and drops the planes.
  void retire();

  bool isActiveForTesting();

 private:
  // Clears `active` and reports `failure` with the current microphone revision.
  void failLocked(AudioCaptureFailure::Kind failure,
                  std::optional<MicrophoneForwardGap> witness = {});

  std::mutex lock_;
  const AudioFormat format_;
  const std::uint32_t maximum_;
  AudioIngressPort& ingress_;
  std::vector<std::vector<float>> planes_;
  std::vector<float*> planePointers_;
  bool active_ = false;
  bool retired_ = false;
  MicrophoneHALTimestampAdmission timestamps_;
  std::function<std::uint64_t()> fallbackNowNS_;
};

}  // namespace norvale
