#pragma once

#include <memory>

#include "platform/audio/NativeCaptureHandles.h"

namespace norvale {

class Executor;
class MicrophoneHALSession;

// The capture driver's handle on one microphone session: start and stop
// forward to it; releasing the handle stops the session in a job on the main
// thread. Main thread only.
class HALMicrophoneCaptureHandle final : public NativeMicrophoneCaptureHandle {
 public:
  HALMicrophoneCaptureHandle(std::shared_ptr<MicrophoneHALSession> session, Executor& main)
      : session_(std::move(session)), main_(main) {}
  ~HALMicrophoneCaptureHandle() override;

  void start() override;
  void stop() override;

  const std::shared_ptr<MicrophoneHALSession>& session() const { return session_; }

 private:
  std::shared_ptr<MicrophoneHALSession> session_;
  Executor& main_;
};

}  // namespace norvale
