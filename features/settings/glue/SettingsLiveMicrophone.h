#pragma once

#include <functional>
#include <string>

namespace norvale {

struct CapturePreferences;

// The recording in progress as the settings screen's microphone section
// reaches it: a recording that lost its microphone asks for a new choice,
// a choice made meanwhile moves that recording to the microphone chosen,
// and the recording shows the stored capture preferences again after a
// change. Implemented over the recording owner; main thread only, and
// nothing is thrown.
class SettingsLiveMicrophone {
 public:
  virtual ~SettingsLiveMicrophone() = default;

  // A recording runs (or waits for the network) without the microphone it
  // records from.
  virtual bool needsLiveMicrophoneSelection() = 0;
  // True when the running recording takes the switch over: `completion`
  // then hears once, later, whether it switched and the sentence to show.
  // False, and no completion, when no recording takes it.
  virtual bool applyLiveMicrophone(const CapturePreferences& preferences,
                                   std::function<void(bool, std::string)> completion) = 0;
  // The recording's own projection of the stored capture preferences is
  // published again.
  virtual void publishCapturePreferences() = 0;
};

}  // namespace norvale
