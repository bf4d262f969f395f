#pragma once

#include <deque>

#include "platform/audio/MicrophoneAuthorization.h"

namespace norvale {

// Microphone authorisation for tests: a settable status; requests wait until
// the test answers them with `answer(granted)`, which also moves the status.
class FakeMicrophoneAuthorization final : public MicrophoneAuthorization {
 public:
  MicrophoneAuthorizationStatus status() override { return status_; }
  void requestAccess(std::function<void(bool granted)> completion) override;

  void setStatus(MicrophoneAuthorizationStatus status) { status_ = status; }
  // Completes the oldest pending request. Returns false when none is pending.
  bool answer(bool granted);
  int requestCount() const { return requestCount_; }
  std::size_t pendingCount() const { return pending_.size(); }

 private:
  MicrophoneAuthorizationStatus status_ = MicrophoneAuthorizationStatus::notDetermined;
  std::deque<std::function<void(bool)>> pending_;
  int requestCount_ = 0;
};

}  // namespace norvale
