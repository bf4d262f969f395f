#pragma once

#include "platform/audio/AudioCaptureFailure.h"

// Failures the microphone device readers share.
namespace norvale::audiodevices {

[[noreturn]] inline void unavailable() {
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
}

}  // namespace norvale::audiodevices
