#pragma once

#include "base/async/Task.h"
#include "features/onboarding/audio/OnboardingAudioStep.h"
#include "features/onboarding/audio/OnboardingSystemAudioResult.h"
#include "platform/audio/MicrophoneAuthorization.h"

namespace norvale {

// What the onboarding's audio permissions coordinator asks of the setup that
// owns it: whether it may act, the platform's microphone and system-audio
// requests, the desktop's settings, the test sound, saving the recording
// preferences, and hearing of changes and of the end. Main thread only. Any
// call may retire the setup or destroy the coordinator; the coordinator holds
// its host weakly and touches nothing of itself after such a call.
class OnboardingAudioPermissionsHost {
 public:
  virtual ~OnboardingAudioPermissionsHost() = default;

  // The setup still wants the coordinator's work.
  virtual bool canAct() const = 0;
  // The microphone authorisation, read without asking the user.
  virtual MicrophoneAuthorizationStatus readMicrophone() = 0;
  // Asks the user for microphone access. The task keeps what it needs alive
  // on its own: the host may go while it waits.
  virtual Task<void> requestMicrophone() = 0;
  // Runs one system-audio access check; the same lifetime rule holds.
  virtual Task<OnboardingSystemAudioResult> requestSystemAudio() = 0;
  // Opens the desktop's settings for a step; false when they could not be.
  virtual bool openSettings(OnboardingAudioStep step) = 0;
  // Plays the test sound of the running check; throws
  // OnboardingAudioPermissionFailure (or anything else) when it cannot.
  virtual void playTestSound() = 0;
  // Saves the recording sources chosen; false when they could not be saved.
  virtual bool savePreferences() = 0;
  // Whether the setup can open the application's recording settings.
  virtual bool offersRecordingSettings() const = 0;
  virtual void openRecordingSettings() = 0;
  // The setup is done: the coordinator has closed itself.
  virtual void finished() = 0;
  // The published state changed.
  virtual void changed() = 0;
};

}  // namespace norvale
