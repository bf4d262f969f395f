#pragma once

#include <functional>
#include <memory>

#include "features/recording/devices/NativeMicrophoneRoute.h"

namespace norvale {

class AudioIngressPort;
class NativeMicrophoneCaptureHandle;
class NativeMicrophoneDevices;
class NativeSystemCaptureHandle;

// The capture driver's device factory: microphone and system-audio handles
// over one run's ingress, and the microphone catalogue. Main thread only.
// Handles keep `ingress` alive for as long as they (or their sessions) need it.
class NativeCaptureDriver {
 public:
  virtual ~NativeCaptureDriver() = default;

  // A prepared (not yet started) microphone capture of `route`. Throws the
  // preparation's failure; nothing is left held then. `onConfigurationChange`
  // runs on the main thread when the device's configuration became unusable.
  virtual std::unique_ptr<NativeMicrophoneCaptureHandle> prepareMicrophone(
      const NativeMicrophoneRoute& route, std::shared_ptr<AudioIngressPort> ingress,
      std::function<void()> onConfigurationChange) = 0;

  // A new, not yet started capture of other applications' sound.
  virtual std::unique_ptr<NativeSystemCaptureHandle> makeSystemCapture(
      std::shared_ptr<AudioIngressPort> ingress) = 0;

  virtual NativeMicrophoneDevices& devices() = 0;

  // Calls `changed` whenever the sound server's devices may have changed in
  // a way that lets a failed capture start again: the server came back after
  // it went away, or a device appeared. Any thread; `changed` must only post
  // work. Until the returned remover has run.
  virtual std::function<void()> observeDeviceChanges(std::function<void()> changed) = 0;
};

}  // namespace norvale
