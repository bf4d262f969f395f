#pragma once

namespace norvale {

// What the guide's audio setup stage asks of the account flows that show
// it: whether its presentation is still current, saving the recording
// sources chosen, the way to the recording settings, and the user's finish.
// Main thread only; any call but canAct() may retire the stage.
class AudioSetupStageHost {
 public:
  virtual ~AudioSetupStageHost() = default;
  virtual bool canAct() const = 0;
  // False when the sources could not be saved.
  virtual bool savePreferences() = 0;
  virtual bool canOpenRecordingSettings() const = 0;
  virtual void openRecordingSettings() = 0;
  virtual void finished() = 0;
};

}  // namespace norvale
