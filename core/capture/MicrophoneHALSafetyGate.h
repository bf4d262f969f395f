#pragma once

#include <memory>

namespace norvale {

class MicrophoneInputHAL;

// Allows at most one microphone unit in the process, and closes for the rest
// of the run once a unit could not be torn down (that unit is kept alive
// here, since its callbacks may still run). Main thread only.
class MicrophoneHALSafetyGate {
 public:
  static MicrophoneHALSafetyGate& shared();

  bool acquired = false;
  std::shared_ptr<MicrophoneInputHAL> retainedFailure;
};

}  // namespace norvale
