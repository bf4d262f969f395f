#pragma once

#include <memory>

namespace norvale {

class MicrophoneInputHAL;

// Allows at most one microphone unit in the process, and closes for the rest
// of the run once a unit could not be torn down (that unit is kept alive
// here, since its callbacks may still run; its owner keeps it past its own
// end). Main thread only.
class MicrophoneHALSafetyGate {
 public:
  bool acquired = false;
  std::shared_ptr<MicrophoneInputHAL> retainedFailure;
};

}  // namespace norvale
