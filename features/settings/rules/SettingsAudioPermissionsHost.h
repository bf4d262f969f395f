#pragma once

#include <cstdint>

#include "platform/audio/MicrophoneAuthorization.h"

namespace norvale {

// What the audio permissions section asks of the settings screen around it:
// whether it still wants the section, the shell's context epoch, the
// microphone authorisation, and that the section changed. Main thread only;
// every call may call back into the section.
class SettingsAudioPermissionsHost {
 public:
  virtual ~SettingsAudioPermissionsHost() = default;

  // False once the screen no longer wants the section: it closes for good.
  virtual bool canAct() = 0;
  virtual std::int64_t contextEpoch() = 0;
  virtual MicrophoneAuthorizationStatus readMicrophone() = 0;
  virtual void audioPermissionsChanged() = 0;
};

}  // namespace norvale
