/*
 * Gives retry code a narrow view of the coordinator held in c_: fencing, the lease check, sleep
 * and the lease clock are passed straight on, and a retry can move a running recording into its
 * network wait.
 */
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"

namespace norvale {

void NativeAudioFlowCoordinator::RetryHost::fence(std::int64_t e,
                                                  const CancellationToken& cancellation) const {
  c_.fence(e, cancellation);
}

void NativeAudioFlowCoordinator::RetryHost::checkCaptureLease() const {
  c_.checkCaptureLease();
}

void NativeAudioFlowCoordinator::RetryHost::waitingForNetwork(std::int64_t e) {
  // Only a flow in the recording state may enter the wait, so a repeated call changes and
  // publishes nothing.
  if (c_.state_ != CaptureFlowState::recording) return;
  c_.state_ = CaptureFlowState::networkWait;
  c_.showDelayIfRecoveryPersists(e, c_.captureRun_);
  c_.publish();
}

Task<void> NativeAudioFlowCoordinator::RetryHost::sleepNS(std::uint64_t ns) {
  return c_.sleepNS(ns);
}

std::uint64_t NativeAudioFlowCoordinator::RetryHost::leaseNowNS() const {
  return c_.leaseNowNS_();
}

double NativeAudioFlowCoordinator::RetryHost::jitter() {
  return recording_flow::jitterUnit();
}

}  // namespace norvale
