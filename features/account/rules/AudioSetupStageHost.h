#pragma once

namespace norvale {

// What the meeting guide's audio setup asks of the account flows that show
// it: whether its presentation is still current (same account, session and
// scope, and the guide's latest), saving the recording sources chosen, the
// way to the application's recording settings, and hearing that the user
// finished. Main thread only. Any call but canAct() may retire or destroy
// the setup; the setup holds its host shared and keeps its own reference
// through each call.
class AudioSetupStageHost {
 public:
  virtual ~AudioSetupStageHost() = default;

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
