#pragma once

#include <functional>
#include <memory>

#include "features/recording/capture/native/NativeCaptureDriver.h"

namespace norvale {

class Executor;
class MicrophoneHALSafetyGate;
class MicrophoneInputHAL;
class SystemAudioOwnershipGate;
class SystemAudioTapHAL;

// The device factory over the sound server: a microphone session per prepared
// route (under the application's microphone safety gate, its route
// re-checked through the catalogue) and a system-audio session per capture,
// owned through the system-audio ownership gate and built on the system-audio
// control queue. The HAL factories make a fresh device seam per session
// (PulseAudio in the application, fakes in tests). Main thread only; the
// catalogue, `main` and the safety gate must outlive it, the control queue
// every system-audio session's queued work.
class RealNativeCaptureDriver final : public NativeCaptureDriver {
 public:
  struct Devices {
    std::function<std::shared_ptr<MicrophoneInputHAL>()> makeMicrophoneHAL;
    std::function<std::shared_ptr<SystemAudioTapHAL>()> makeSystemTapHAL;
    // The sound server's word that its devices may have changed
    // (observeDeviceChanges below).
    std::function<std::function<void()>(std::function<void()> changed)> observeChanges;
  };

  RealNativeCaptureDriver(NativeMicrophoneDevices& catalogue, Executor& main, Devices devices,
                          MicrophoneHALSafetyGate& safetyGate,
                          std::shared_ptr<SystemAudioOwnershipGate> ownershipGate,
                          Executor& systemAudioControl);

  std::unique_ptr<NativeMicrophoneCaptureHandle> prepareMicrophone(
      const NativeMicrophoneRoute& route, std::shared_ptr<AudioIngressPort> ingress,
      std::function<void()> onConfigurationChange) override;
  std::unique_ptr<NativeSystemCaptureHandle> makeSystemCapture(
      std::shared_ptr<AudioIngressPort> ingress) override;
  NativeMicrophoneDevices& devices() override { return catalogue_; }
  std::function<void()> observeDeviceChanges(std::function<void()> changed) override;

 private:
  NativeMicrophoneDevices& catalogue_;
  Executor& main_;
  const Devices devices_;
  MicrophoneHALSafetyGate& safetyGate_;
  const std::shared_ptr<SystemAudioOwnershipGate> ownershipGate_;
  Executor& systemAudioControl_;
};

}  // namespace norvale
