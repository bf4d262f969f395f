#pragma once

#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

// What a capture run's ingress reports to the driver that made it: how the
// run ended, and the interruptions the driver said it takes over instead of
// ending the run (see AudioIngress::Configuration). Called on the conversion
// queue or on a device thread, never while a lock of the ingress is held.
// The ingress holds it shared, and jobs on the queue keep the ingress past
// its driver: an implementation must stay safe to call once the driver is
// gone, and must return quickly (post to the thread that acts).
class AudioIngressListener {
 public:
  virtual ~AudioIngressListener() = default;

  // The run ended with `failure`; the RAM buffer was stopped.
  virtual void runFailed(AudioCaptureFailure::Kind failure) = 0;
  // A drainable interruption: the RAM buffer keeps its frames for the
  // driver to drain.
  virtual void drainableInterruption(AudioCaptureFailure::Kind failure) = 0;
  // The microphone device failed; the system audio goes on.
  virtual void microphoneDeviceFailed() = 0;
  // The system-audio tap failed; the microphone goes on.
  virtual void systemCaptureFailed() = 0;
};

}  // namespace norvale
