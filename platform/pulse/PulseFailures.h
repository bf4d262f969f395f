#pragma once

#include "platform/audio/AudioCaptureFailure.h"

// Failures the PulseAudio readers share.
namespace norvale::pulse {

// The sound server or the device went away or refused.
[[noreturn]] inline void unavailable() {
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
}

}  // namespace norvale::pulse
