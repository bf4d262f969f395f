#pragma once

#include <functional>

namespace norvale {

enum class MicrophoneAuthorizationStatus { notDetermined, restricted, denied, authorized };

// Whether this application may capture the microphone. Linux has no
// per-application microphone permission outside sandboxes, so the real
// implementation answers from what the sound server allows. Main thread only.
class MicrophoneAuthorization {
 public:
  virtual ~MicrophoneAuthorization() = default;

  virtual MicrophoneAuthorizationStatus status() = 0;
  // Asks for access; `completion(granted)` runs later on the main thread,
  // exactly once, never from inside this call, and never once this object is
  // destroyed.
  virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
};

}  // namespace norvale
