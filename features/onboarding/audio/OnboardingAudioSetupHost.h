#pragma once

namespace norvale {

// What the audio setup asks of the party that shows it: whether it may
// still act, saving the recording sources chosen, the way to the
// application's recording settings, and hearing that the user finished.
// Main thread only. Any call but canAct() may retire or destroy the setup;
// the setup holds its host shared and keeps its own reference through each
// call.
class OnboardingAudioSetupHost {
 public:
  virtual ~OnboardingAudioSetupHost() = default;

  // The presentation is still current (same account, session and scope).
  virtual bool canAct() const = 0;
  // Saves the chosen sources; false when they could not be saved.
  virtual bool savePreferences() = 0;
  // Whether openRecordingSettings() leads anywhere; the setup offers the
  // way only then.
  virtual bool canOpenRecordingSettings() const = 0;
  virtual void openRecordingSettings() = 0;
  // The user finished the setup.
  virtual void finished() = 0;
};

}  // namespace norvale
