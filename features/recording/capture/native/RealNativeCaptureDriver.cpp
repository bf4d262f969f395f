/*
 * Assembles capture handles for a run: each call asks the device factories for a new seam, builds
 * a session over it and the caller's ingress, and returns a handle that controls the session.
 * Microphone sessions are prepared before they are returned and share one safety gate, while
 * system-audio handles share one ownership gate. The sessions differ in how they hold the ingress,
 * which is why the microphone path needs a wrapper that owns the port.
 */
#include "features/recording/capture/native/RealNativeCaptureDriver.h"

#include "features/recording/capture/HALMicrophoneCaptureHandle.h"
#include "features/recording/capture/MicrophoneHALSafetyGate.h"
#include "features/recording/capture/MicrophoneHALSession.h"
#include "features/recording/capture/SystemAudioCaptureHandle.h"
#include "features/recording/capture/SystemAudioTapSession.h"
#include "features/recording/devices/NativeMicrophoneDevices.h"
#include "features/recording/devices/SystemAudioOwnershipGate.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/AudioIngressPort.h"

namespace norvale {

namespace {

// A microphone handle that also keeps the run's ingress port alive: the
// session's sink reaches the port from the device thread until the session
// stops.
class PortOwningMicrophoneHandle final : public NativeMicrophoneCaptureHandle {
 public:
  PortOwningMicrophoneHandle(std::shared_ptr<AudioIngressPort> port,
                             std::unique_ptr<HALMicrophoneCaptureHandle> handle)
      : port_(std::move(port)), handle_(std::move(handle)) {}
  // Stops the session while both members still exist. Members then go in reverse order, handle
  // before port, so port_ must stay declared first.
  ~PortOwningMicrophoneHandle() override { handle_->stop(); }

  void start() override { handle_->start(); }
  void stop() override { handle_->stop(); }

 private:
  std::shared_ptr<AudioIngressPort> port_;
  std::unique_ptr<HALMicrophoneCaptureHandle> handle_;
};

}  // namespace

RealNativeCaptureDriver::RealNativeCaptureDriver(
    NativeMicrophoneDevices& catalogue, Executor& main, Devices devices,
    MicrophoneHALSafetyGate& safetyGate, std::shared_ptr<SystemAudioOwnershipGate> ownershipGate,
    Executor& systemAudioControl)
    : catalogue_(catalogue),
      main_(main),
      devices_(std::move(devices)),
      safetyGate_(safetyGate),
      ownershipGate_(std::move(ownershipGate)),
      systemAudioControl_(systemAudioControl) {}

std::unique_ptr<NativeMicrophoneCaptureHandle> RealNativeCaptureDriver::prepareMicrophone(
    const NativeMicrophoneRoute& route, std::shared_ptr<AudioIngressPort> ingress,
    std::function<void()> onConfigurationChange) {
  NativeMicrophoneDevices* catalogue = &catalogue_;
  // Looks the UID up afresh and compares the whole route, so a UID that now resolves to a
  // different route is refused as well. It captures the catalogue rather than the driver, so it
  // stays usable after the driver is gone.
  auto verify = [catalogue](const NativeMicrophoneRoute& expected) {
    if (catalogue->resolve(expected.uid) != expected)
      throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
  };
  // The session gets the port by reference, so ingress may be moved only into the wrapper returned
  // below, which then keeps it alive.
  auto session = MicrophoneHALSession::make(
      devices_.makeMicrophoneHAL(), route, *ingress, safetyGate_, std::move(verify),
      std::move(onConfigurationChange), &MicrophoneHALSession::hostNowNS, main_);
  auto handle = std::make_unique<HALMicrophoneCaptureHandle>(session, main_);
  // A failed prepare has already torn the session down.
  session->prepare();
  return std::make_unique<PortOwningMicrophoneHandle>(std::move(ingress), std::move(handle));
}

std::unique_ptr<NativeSystemCaptureHandle> RealNativeCaptureDriver::makeSystemCapture(
    std::shared_ptr<AudioIngressPort> ingress) {
  // The session shares ownership of the port here, so no wrapper is needed. An empty
  // makeSystemTapHAL makes this call throw std::bad_function_call.
  auto session = SystemAudioTapSession::make(devices_.makeSystemTapHAL(), std::move(ingress),
                                             systemAudioControl_);
  return std::make_unique<SystemAudioCaptureHandle>(std::move(session), ownershipGate_);
}

std::function<void()> RealNativeCaptureDriver::observeDeviceChanges(std::function<void()> changed) {
  return devices_.observeChanges(std::move(changed));
}

}  // namespace norvale
