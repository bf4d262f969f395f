/*
 * Gives the uploader its view of the coordinator: each method reads from or passes on to c_, so
 * the answers follow the coordinator's current state.
 */
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"

namespace norvale {

bool NativeAudioFlowCoordinator::UploaderHost::current(std::int64_t e) const {
  return c_.current(e);
}

// Two empty optionals compare equal, so an empty run matches while the coordinator has none.
bool NativeAudioFlowCoordinator::UploaderHost::onRun(const std::optional<crypto::UUID>& run) const {
  return c_.captureRun_ == run;
}

bool NativeAudioFlowCoordinator::UploaderHost::leaseRenewing() const {
  return c_.heartbeat_->renewing();
}

std::string NativeAudioFlowCoordinator::UploaderHost::sessionID() const {
  return c_.sessionID();
}

std::int64_t NativeAudioFlowCoordinator::UploaderHost::captureGeneration() const {
  return c_.captureGeneration();
}

// Capture counts as running for as long as the capture object has an epoch.
bool NativeAudioFlowCoordinator::UploaderHost::capturing() const {
  return c_.capture_.epoch().has_value();
}

const std::string& NativeAudioFlowCoordinator::UploaderHost::status() const {
  return c_.status_;
}

void NativeAudioFlowCoordinator::UploaderHost::setStatus(std::string status) {
  c_.status_ = std::move(status);
}

void NativeAudioFlowCoordinator::UploaderHost::publish() {
  c_.publish();
}

// The stage is fixed to upload here. The epoch and run travel with the error, so that it stays
// tied to the recording it came from.
void NativeAudioFlowCoordinator::UploaderHost::uploadFailed(std::exception_ptr error,
                                                            std::int64_t e,
                                                            std::optional<crypto::UUID> run) {
  c_.fail(std::move(error), e, FailureStage::upload, run, false, true);
}

Task<void> NativeAudioFlowCoordinator::UploaderHost::sleepNS(std::uint64_t ns) {
  return c_.sleepNS(ns);
}

}  // namespace norvale
