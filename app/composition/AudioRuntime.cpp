/*
 * Builds the audio parts on demand and keeps them in one State. Apart from started(), the public
 * calls go through start(), which makes the connection, the devices, the machinery and the driver
 * once and then returns the same State. makeCapture() adds the conversion queue and the two logind
 * parts when the first capture needs them. Recording and the onboarding thus share one connection,
 * one authorisation and one ownership gate.
 */
#include "app/composition/AudioRuntime.h"

#include <nlohmann/json.hpp>

#include "app/composition/AudioMachinery.h"
#include "base/async/Executor.h"
#include "base/async/SerialQueue.h"
#include "features/onboarding/audio/OnboardingAudioActions.h"
#include "features/recording/capture/MicrophoneHALSafetyGate.h"
#include "features/recording/capture/native/NativeAudioCapture.h"
#include "features/recording/capture/native/RealNativeCaptureDriver.h"
#include "features/recording/devices/NativeMicrophoneAuto.h"
#include "features/recording/devices/NativeMicrophoneDevices.h"
#include "features/recording/devices/SystemAudioOwnershipGate.h"
#include "platform/glib/LogindIdleSleepInhibitor.h"
#include "platform/glib/LogindWorkspaceNotifications.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseMicrophoneAuthorization.h"
#include "platform/pulse/PulseMicrophoneInputHAL.h"
#include "platform/pulse/PulseMicrophoneReader.h"
#include "platform/pulse/PulseSystemAudioTapHAL.h"

namespace norvale {

struct AudioRuntime::State {
  explicit State(Executor& executor) : main(executor) {}

  Executor& main;
  // Made on first use, in this order; destroyed in reverse, so the driver
  // goes before the machinery shuts down, and the machinery drains its
  // queues while the connection is still there.
  std::shared_ptr<PulseConnection> connection;
  std::unique_ptr<PulseMicrophoneReader> reader;
  std::unique_ptr<NativeMicrophoneDevices> catalogue;
  std::unique_ptr<AudioMachinery> machinery;
  std::unique_ptr<PulseMicrophoneAuthorization> authorization;
  std::unique_ptr<RealNativeCaptureDriver> driver;
  std::unique_ptr<SerialQueue> conversion;
  std::unique_ptr<LogindWorkspaceNotifications> notifications;
  std::unique_ptr<LogindIdleSleepInhibitor> inhibitor;
  // Covers only what start() makes: conversion, notifications and inhibitor can still be null
  // while this is true, until a first capture is made.
  bool started = false;
};

AudioRuntime::AudioRuntime(Executor& main) : state_(std::make_unique<State>(main)) {}

// Defaulted here and not in the header, because unique_ptr can delete State only where the type is
// complete.
AudioRuntime::~AudioRuntime() = default;

// Calling this again is cheap and replaces nothing, so references into State stay valid once it
// has succeeded. The flag is set last: if an exception leaves the function earlier, it stays false
// and the next call starts over from the connection.
AudioRuntime::State& AudioRuntime::start() {
  State& s = *state_;
  if (s.started) return s;
  s.connection = PulseConnection::connect(kApplicationName);
  s.reader = std::make_unique<PulseMicrophoneReader>(s.connection);
  // Each step dereferences what an earlier one made: the catalogue needs the reader, and the
  // driver below needs the catalogue and the machinery. Reordering them would dereference a null
  // pointer.
  s.catalogue = std::make_unique<NativeMicrophoneDevices>(*s.reader);
  s.machinery = std::make_unique<AudioMachinery>();
  s.authorization = std::make_unique<PulseMicrophoneAuthorization>(kApplicationName, s.main);
  // The factories below capture this shared copy and not State, so each of them keeps the
  // connection alive by itself for as long as it exists.
  std::shared_ptr<PulseConnection> connection = s.connection;
  s.driver = std::make_unique<RealNativeCaptureDriver>(
      *s.catalogue, s.main,
      RealNativeCaptureDriver::Devices{
          .makeMicrophoneHAL =
              [connection] { return std::make_shared<PulseMicrophoneInputHAL>(connection); },
          .makeSystemTapHAL =
              [connection] { return std::make_shared<PulseSystemAudioTapHAL>(connection, false); },
          .observeChanges =
              [connection](std::function<void()> changed) {
                return connection->observeDeviceArrivals(std::move(changed));
              },
      },
      s.machinery->microphoneGate(), s.machinery->systemAudioGate(),
      s.machinery->systemAudioControlQueue());
  s.started = true;
  return s;
}

std::unique_ptr<NativeAudioCapture> AudioRuntime::makeCapture(
    std::function<std::uint64_t()> leaseNowNS) {
  State& s = start();
  // Each of the three is tested on its own, so later captures reuse them, and one whose creation
  // threw is tried again at the next capture. A runtime used only for the microphone list or the
  // onboarding never makes them.
  if (!s.conversion) s.conversion = std::make_unique<SerialQueue>("norvale.audio.conversion");
  if (!s.notifications)
    s.notifications = LogindWorkspaceNotifications::createForSystemBus(kApplicationName);
  if (!s.inhibitor) s.inhibitor = LogindIdleSleepInhibitor::createForSystemBus(kApplicationName);
  return std::make_unique<NativeAudioCapture>(NativeAudioCapture::Environment{
      .main = s.main,
      .conversionQueue = *s.conversion,
      .driver = *s.driver,
      .workspaceNotifications = *s.notifications,
      .authorization = *s.authorization,
      .idleSleep = *s.inhibitor,
      .leaseNowNS = std::move(leaseNowNS),
  });
}

NativeMicrophoneAutoResolution AudioRuntime::resolveAutomaticMicrophone() {
  State& s = start();
  // One reader is passed for both arguments, so the choice rests on a single view of the sound
  // server: its microphones and its clients.
  return NativeMicrophoneAuto::resolveAtStart(*s.reader, *s.reader);
}

std::vector<NativeMicrophoneDevice> AudioRuntime::microphoneCatalog() {
  return start().catalogue->catalog(false);
}

NativeMicrophoneRoute AudioRuntime::resolveMicrophone(const std::optional<std::string>& uid) {
  return start().catalogue->resolve(uid);
}

std::shared_ptr<OnboardingAudioActions> AudioRuntime::onboardingActions(
    const nlohmann::json& bundleInfo, const std::filesystem::path& resources) {
  State& s = start();
  OnboardingAudioPlatform platform;
  platform.bundleInfo = bundleInfo;
  // A plain pointer into State, like the control queue's below: the runtime keeps ownership, so
  // the actions may use them only while the runtime lives.
  platform.microphone = s.authorization.get();
  std::shared_ptr<PulseConnection> connection = s.connection;
  // The flag is true here but false for the capture driver's taps, because the onboarding wants
  // the server's raw statuses.
  platform.makeTapHAL = [connection] {
    return std::make_shared<PulseSystemAudioTapHAL>(connection, true);
  };
  platform.resources = resources;
  // This is the same gate the capture driver was given, so the onboarding's taps and a recording
  // go through one ownership check, although their control queues differ.
  platform.gate = s.machinery->systemAudioGate();
  platform.cleanupClock = s.machinery->cleanupClock();
  platform.controlQueue = &s.machinery->onboardingControlQueue();
  return OnboardingAudioActions::system(std::move(platform));
}

// Not a plain getter: the first call starts the runtime, and so can fail as start() does. The
// reference is good for the runtime's lifetime.
MicrophoneAuthorization& AudioRuntime::microphoneAuthorization() {
  return *start().authorization;
}

// Reads the flag without calling start(), so asking changes nothing. Listing microphones or
// fetching the authorisation also turns it true, not only making a driver or the onboarding's
// actions.
bool AudioRuntime::started() const {
  return state_->started;
}

}  // namespace norvale
