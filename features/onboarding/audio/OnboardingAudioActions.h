#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/async/Task.h"
#include "features/onboarding/audio/OnboardingSystemAudioResult.h"
#include "features/recording/devices/SystemAudioCleanupClock.h"
#include "platform/audio/MicrophoneAuthorization.h"

namespace norvale {

class Executor;
class SystemAudioOwnershipGate;
class SystemAudioTapHAL;

// What the platform-backed actions are made from; the composition root
// fills it once.
struct OnboardingAudioPlatform {
  // The application's packaged settings object (untrusted shape); the
  // microphone and system-audio usage descriptions are read from it.
  nlohmann::json bundleInfo;
  // The microphone authorisation; must outlive the actions.
  MicrophoneAuthorization* microphone = nullptr;
  // Makes a fresh tap layer for one system-audio check, one that keeps the
  // platform's raw statuses.
  std::function<std::shared_ptr<SystemAudioTapHAL>()> makeTapHAL;
  // The folder of the meeting guide's packaged pages (the test tone lies
  // below it).
  std::filesystem::path resources;
  // The application's system-audio ownership gate, the cleanup clock of the
  // checks' sessions and the queue that stages and cleans them up; all
  // required, and the queue must outlive every check's queued work.
  std::shared_ptr<SystemAudioOwnershipGate> gate;
  SystemAudioCleanupClock cleanupClock;
  Executor* controlQueue = nullptr;
};

// The platform actions the onboarding audio setup needs, which the setup
// presenter hands on to its coordinator. Called on the main thread (the
// asynchronous ones run as tasks on the main-thread executor).
class OnboardingAudioActions {
 public:
  virtual ~OnboardingAudioActions() = default;

  // The microphone authorisation, read without asking the user.
  virtual MicrophoneAuthorizationStatus readMicrophone() = 0;
  // Asks the user for microphone access.
  virtual Task<void> requestMicrophone() = 0;
  // Runs the system-audio access check; calls `onReadyToTest` once the test
  // sound can be heard through the tap.
  virtual Task<OnboardingSystemAudioResult> requestSystemAudio(
      std::function<void()> onReadyToTest) = 0;
  // Plays the test sound of the running check.
  virtual void playTestSound() = 0;

  // The platform-backed actions. The microphone request refuses when the
  // application declares no microphone usage description, and asks only
  // while the authorisation is undecided. Each system-audio request runs a
  // new access check (a new session over a new tap layer, a 120-second
  // budget, 100 ms between looks at what it heard); the check that runs
  // last is the one whose session plays the test sound. Shared: a request
  // under way keeps what it runs on.
  static std::shared_ptr<OnboardingAudioActions> system(OnboardingAudioPlatform platform);
};

}  // namespace norvale
