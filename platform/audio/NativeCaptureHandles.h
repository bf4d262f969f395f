#pragma once

#include "base/async/Task.h"

namespace norvale {

// The running microphone capture as the capture driver holds it. Main thread.
class NativeMicrophoneCaptureHandle {
 public:
  virtual ~NativeMicrophoneCaptureHandle() = default;
  // Throws AudioCaptureFailure; a failed start leaves the capture stopped.
  virtual void start() = 0;
  // Idempotent; never throws.
  virtual void stop() = 0;
};

// The running capture of other applications' sound as the capture driver
// holds it. Main thread; each operation resumes there.
class NativeSystemCaptureHandle {
 public:
  virtual ~NativeSystemCaptureHandle() = default;
  virtual Task<void> start() = 0;
  // Retires the capture and waits for its cleanup (stop intent).
  virtual Task<void> stop() = 0;
  // The same for a halt of acquisition (halt intent).
  virtual Task<void> halt() = 0;
};

}  // namespace norvale
