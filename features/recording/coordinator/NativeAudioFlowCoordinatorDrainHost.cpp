/*
 * Gives the drain of captured audio its view of the coordinator: identity and lease checks, the
 * state of the recording, the local store of frames and the ways out when sending breaks.
 * Everything is forwarded through c_ at the moment of the call, so two calls around a suspension
 * can give different answers. Stored frames go through localRetention_, a lost stream through
 * reconnect_, and a final error through fail().
 */
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/LocalRetention.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/StreamReconnect.h"
#include "features/recording/ingress/NativeAudioFrame.h"

namespace norvale {

bool NativeAudioFlowCoordinator::DrainHost::current(std::int64_t e) const {
  return c_.current(e);
}

void NativeAudioFlowCoordinator::DrainHost::fence(std::int64_t e,
                                                  const CancellationToken& cancellation) const {
  c_.fence(e, cancellation);
}

std::optional<crypto::UUID> NativeAudioFlowCoordinator::DrainHost::captureRun() const {
  return c_.captureRun_;
}

CaptureFlowState NativeAudioFlowCoordinator::DrainHost::captureState() const {
  return c_.state_;
}

bool NativeAudioFlowCoordinator::DrainHost::controlRunning() const {
  return c_.controlAttempt_.has_value();
}

bool NativeAudioFlowCoordinator::DrainHost::transcriptVisible() const {
  return c_.access_.transcript;
}

bool NativeAudioFlowCoordinator::DrainHost::leaseRenewing() const {
  return c_.heartbeat_->renewing();
}

void NativeAudioFlowCoordinator::DrainHost::checkCaptureLease() const {
  c_.checkCaptureLease();
}

std::string NativeAudioFlowCoordinator::DrainHost::sessionID() const {
  return c_.sessionID();
}

std::int64_t NativeAudioFlowCoordinator::DrainHost::captureGeneration() const {
  return c_.captureGeneration();
}

const nlohmann::json* NativeAudioFlowCoordinator::DrainHost::sessionRecord() const {
  // Borrowed, not copied: the coordinator keeps ownership and the result is null when there is no
  // session record. Closing out a stopped session clears the record, so fetch the pointer again
  // after a co_await.
  return c_.sessionInfo_.get();
}

std::uint64_t NativeAudioFlowCoordinator::DrainHost::originNS() const {
  return c_.originNS_;
}

std::size_t NativeAudioFlowCoordinator::DrainHost::sourceCount() const {
  return c_.sources_.size();
}

bool NativeAudioFlowCoordinator::DrainHost::discardsAudio() const {
  return c_.policy_ == AudioRetentionPolicy::discard;
}

bool NativeAudioFlowCoordinator::DrainHost::directSocket() const {
  return c_.directSocket();
}

void NativeAudioFlowCoordinator::DrainHost::markInputGap() {
  c_.markInputGap();
}

void NativeAudioFlowCoordinator::DrainHost::watchCaptureBuffer() {
  c_.localRetention_->watchCaptureBuffer();
}

bool NativeAudioFlowCoordinator::DrainHost::retainingLocally() const {
  return c_.localRetention_->retainingLocally();
}

NativeAudioFrame NativeAudioFlowCoordinator::DrainHost::readStoredFrame(
    const StoredAudioFrame& stored) {
  return c_.localRetention_->readStoredFrame(stored);
}

void NativeAudioFlowCoordinator::DrainHost::retireStoredFrames() {
  c_.localRetention_->retireStoredFrames();
}

void NativeAudioFlowCoordinator::DrainHost::reconnect(std::int64_t e) {
  c_.reconnect_->begin(e, true);
}

void NativeAudioFlowCoordinator::DrainHost::drainFailed(std::exception_ptr error, std::int64_t e,
                                                        std::optional<crypto::UUID> run) {
  // The run lets fail() ignore an error from an earlier recording. With no stage given, the
  // confirmation code uses the error's own stage or else failureStage_. The last argument allows a
  // discarding recording with an expired lease to seek re-admission instead of stopping.
  c_.fail(std::move(error), e, std::nullopt, run, false, true);
}

Task<void> NativeAudioFlowCoordinator::DrainHost::sleepNS(std::uint64_t ns) {
  return c_.sleepNS(ns);
}

}  // namespace norvale
