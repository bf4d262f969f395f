#pragma once

#include <memory>

#include "platform/audio/NativeCaptureHandles.h"

namespace norvale {

class SystemAudioOwnershipGate;
class SystemAudioTapSession;

// The capture driver's handle on one system-audio session, owned through the
// ownership gate: start() acquires the gate, starts the session and activates
// it; stop() and halt() retire it through the gate and wait for its cleanup.
// Releasing the handle retires the session without waiting. Main thread.
class SystemAudioCaptureHandle final : public NativeSystemCaptureHandle {
 public:
  SystemAudioCaptureHandle(std::shared_ptr<SystemAudioTapSession> session,
                           std::shared_ptr<SystemAudioOwnershipGate> gate);
  ~SystemAudioCaptureHandle() override;

  // Throws invalidState when started twice or after stop; otherwise the
  // gate's, the session's or the cancellation's failure, after the session's
  // cleanup was waited for.
  Task<void> start() override;
  Task<void> stop() override;
  Task<void> halt() override;

  const std::shared_ptr<SystemAudioTapSession>& session() const { return session_; }

 private:
  Task<void> startSteps();
  Task<void> retireAndWait(bool halt);

  std::shared_ptr<SystemAudioTapSession> session_;
  std::shared_ptr<SystemAudioOwnershipGate> gate_;
  bool begun_ = false;
  bool stopped_ = false;
};

}  // namespace norvale
