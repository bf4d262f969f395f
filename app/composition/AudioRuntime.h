#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/recording/devices/MicrophoneAutoReason.h"
#include "features/recording/devices/NativeMicrophoneDevice.h"

namespace norvale {

class Executor;
class MicrophoneAuthorization;
class NativeAudioCapture;
class OnboardingAudioActions;

// The application's audio runtime: what recording and the onboarding's audio
// checks run on. Made at start-up, but nothing is started: the sound server,
// logind and the conversion queue are reached only when the first capture
// driver or onboarding check is made, so the idle application opens no
// stream, holds no inhibitor and runs no audio thread. From then on it owns
// one sound-server connection with its microphone catalogue, the audio
// machinery (the system-audio and onboarding control queues, the cleanup
// clock's timer thread, the microphone safety gate and the system-audio
// ownership gate), the conversion queue, logind's sleep and session
// notifications and its idle sleep inhibitor; they live until the runtime
// goes. Going, it drops the capture driver, then shuts the machinery down in
// its order (see AudioMachinery) while the sound server is still connected,
// so the taps' queued cleanups still reach it.
//
// Main thread only. `main` must outlive it; so must it every driver it made.
class AudioRuntime {
 public:
  static constexpr char kApplicationName[] = "Zunka";

  explicit AudioRuntime(Executor& main);
  ~AudioRuntime();
  AudioRuntime(const AudioRuntime&) = delete;
  AudioRuntime& operator=(const AudioRuntime&) = delete;

  // A capture driver for one recording over PulseAudio (the microphone and
  // the default output's monitor), with logind's notifications and idle
  // inhibitor; `leaseNowNS` is the recording coordinator's lease clock.
  // Throws AudioCaptureFailure when the sound server cannot be reached.
  std::unique_ptr<NativeAudioCapture> makeCapture(std::function<std::uint64_t()> leaseNowNS);

  // The automatic microphone choice at a recording's start, over the same
  // sound server's catalogue and client list.
  NativeMicrophoneAutoResolution resolveAutomaticMicrophone();

  // The microphones of the same sound server for a picker, unreadable ones
  // left out, and the route of one of them (the default input without a
  // UID). Throw AudioCaptureFailure when the sound server cannot be reached
  // or, for the route, there is no such input.
  std::vector<NativeMicrophoneDevice> microphoneCatalog();
  NativeMicrophoneRoute resolveMicrophone(const std::optional<std::string>& uid);

  // The onboarding's platform actions on the same sound server: its
  // microphone authorisation and system-audio taps that keep the server's
  // raw statuses. `resources` is the packaged root (the test tone lies in
  // "MeetingGuide/").
  std::shared_ptr<OnboardingAudioActions> onboardingActions(const nlohmann::json& bundleInfo,
                                                            const std::filesystem::path& resources);

  // The microphone authorisation of the same sound server, the one the
  // capture drivers check before they record.
  MicrophoneAuthorization& microphoneAuthorization();

  // Whether anything was started yet (a driver or the onboarding's actions
  // were made).
  bool started() const;

  struct State;

 private:
  State& start();

  std::unique_ptr<State> state_;
};

}  // namespace norvale
