/*
 * Lets the lease heartbeat act on the coordinator through an interface: each call is answered from
 * the coordinator's own fields or passed on to the part that does the work, such as the drain, the
 * retry or the spool. The adapter keeps no state of its own, so an answer reflects the moment of
 * the call and can be out of date once the caller has suspended. A renewal is applied in two
 * steps, applyRenewedLease for the deadlines and leaseRenewed for the uploader, the capture state
 * and publishing.
 */
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/LiveStreamDrain.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/RecordingSpool.h"
#include "features/recording/coordinator/StreamReconnect.h"
#include "features/recording/coordinator/TransientSessionRetry.h"
#include "features/recording/rules/CapturePath.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

void NativeAudioFlowCoordinator::HeartbeatHost::fence(std::int64_t e,
                                                      const CancellationToken& cancellation) const {
  c_.fence(e, cancellation);
}

// Two empty runs compare equal, so a heartbeat begun without a run counts as current while there
// is none.
bool NativeAudioFlowCoordinator::HeartbeatHost::onRun(
    const std::optional<crypto::UUID>& run) const {
  return c_.captureRun_ == run;
}

bool NativeAudioFlowCoordinator::HeartbeatHost::controlRunning() const {
  return c_.controlAttempt_.has_value();
}

bool NativeAudioFlowCoordinator::HeartbeatHost::continuousLeaseRenewal() const {
  return c_.stream_->continuousLeaseRenewal;
}

Task<bool> NativeAudioFlowCoordinator::HeartbeatHost::awaitAcknowledgements(
    std::int64_t e, std::optional<crypto::UUID> run, CancellationToken cancellation) {
  return c_.drain_->awaitAcknowledgements(e, run, std::move(cancellation));
}

std::string NativeAudioFlowCoordinator::HeartbeatHost::sessionID() const {
  return c_.sessionID();
}

std::int64_t NativeAudioFlowCoordinator::HeartbeatHost::captureGeneration() const {
  return c_.captureGeneration();
}

// The lambda owns path, body and key, so a repeated attempt sends the same body under the same
// key. It also holds this, so the host has to outlive the task.
Task<json> NativeAudioFlowCoordinator::HeartbeatHost::sendHeartbeat(std::string path, json body,
                                                                    std::string key,
                                                                    std::int64_t e) {
  return c_.retry_->run(
      e, [this, path = std::move(path), body = std::move(body), key = std::move(key), e] {
        return c_.request(path, "POST", body, key, std::nullopt, e);
      });
}

Task<json> NativeAudioFlowCoordinator::HeartbeatHost::readSession(std::string sid, std::int64_t e) {
  return c_.request(*CapturePath::session(sid), "GET", std::nullopt, std::nullopt, std::nullopt, e);
}

// The lease is retained before the session info is replaced, the same order as in the heartbeat
// loop's conflict path.
void NativeAudioFlowCoordinator::HeartbeatHost::adoptSession(const json& record) {
  c_.retainControlLease(record);
  c_.setSessionInfo(record);
}

// The lease must have accepted the reply before this call, because the capture deadline is read
// from c_.lease_ and not from reply. Without a capture epoch only the spool is renewed.
void NativeAudioFlowCoordinator::HeartbeatHost::applyRenewedLease(const json& reply,
                                                                  const std::string& sid,
                                                                  double spoolSent) {
  if (c_.capture_.epoch()) c_.capture_.renewLease(c_.lease_->deadlineNS());
  c_.spool_->renewAuthorization(reply, c_.sessionInfo(), sid, spoolSent);
}

// The state changes before publish, so a stream that came back is published as recording.
void NativeAudioFlowCoordinator::HeartbeatHost::leaseRenewed() {
  c_.retention_->uploaderWake->notify();
  // A stream that is up again without a reconnect shows as recording.
  if (c_.state_ == CaptureFlowState::networkWait && !c_.reconnect_->pending() &&
      c_.stream_->socket) {
    c_.state_ = CaptureFlowState::recording;
    c_.clearDelayNotice();
  }
  c_.publish();
}

void NativeAudioFlowCoordinator::HeartbeatHost::wakeUploader() {
  c_.retention_->uploaderWake->notify();
}

// drainWake can be empty; then there is nothing to notify.
void NativeAudioFlowCoordinator::HeartbeatHost::wakeDrain() {
  if (c_.stream_->drainWake) c_.stream_->drainWake->notify();
}

void NativeAudioFlowCoordinator::HeartbeatHost::heartbeatFailed(std::exception_ptr error,
                                                                std::int64_t e,
                                                                std::optional<crypto::UUID> run,
                                                                bool allowLocalOnly) {
  c_.fail(std::move(error), e, FailureStage::heartbeat, run, false, allowLocalOnly);
}

Task<void> NativeAudioFlowCoordinator::HeartbeatHost::sleepNS(std::uint64_t ns) {
  return c_.sleepNS(ns);
}

std::uint64_t NativeAudioFlowCoordinator::HeartbeatHost::leaseNowNS() const {
  return c_.leaseNowNS_();
}

double NativeAudioFlowCoordinator::HeartbeatHost::spoolNow() const {
  return c_.spoolNow_();
}

}  // namespace norvale
