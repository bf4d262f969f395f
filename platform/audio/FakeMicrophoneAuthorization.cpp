/*
 * Queues access requests and completes them in arrival order when answered.
 */
#include "platform/audio/FakeMicrophoneAuthorization.h"

#include <utility>

namespace norvale {

void FakeMicrophoneAuthorization::requestAccess(std::function<void(bool granted)> completion) {
  ++requestCount_;
  pending_.push_back(std::move(completion));
}

bool FakeMicrophoneAuthorization::answer(bool granted) {
  if (pending_.empty()) return false;
  // The request leaves the queue and the status moves before the call, so a completion may read
  // the status or request access again.
  auto completion = std::move(pending_.front());
  pending_.pop_front();
  status_ =
      granted ? MicrophoneAuthorizationStatus::authorized : MicrophoneAuthorizationStatus::denied;
  completion(granted);
  return true;
}

}  // namespace norvale
