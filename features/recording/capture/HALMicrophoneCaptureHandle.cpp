/*
 * Forwards start and stop directly to the session, while destruction leaves the stop to a posted
 * job.
 */
#include "features/recording/capture/HALMicrophoneCaptureHandle.h"

#include "base/async/Executor.h"
#include "features/recording/capture/MicrophoneHALSession.h"

namespace norvale {

HALMicrophoneCaptureHandle::~HALMicrophoneCaptureHandle() {
  // The job holds its own shared_ptr, so the session outlives this handle until it has stopped.
  main_.post([session = session_] { session->stop(); });
}

void HALMicrophoneCaptureHandle::start() {
  session_->start();
}

void HALMicrophoneCaptureHandle::stop() {
  session_->stop();
}

}  // namespace norvale
