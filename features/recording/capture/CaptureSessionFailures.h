#pragma once

#include "platform/audio/AudioCaptureFailure.h"

// Failures the capture sessions share.
namespace norvale::capture {

[[noreturn]] inline void fail(AudioCaptureFailure::Kind kind) {
  throw AudioCaptureFailure(kind);
}

}  // namespace norvale::capture
