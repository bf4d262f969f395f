/*
 * Lets the code that resumes a recording after sleep act on the flow coordinator, by thin steps
 * onto the coordinator's state and its retry, heartbeat, upload, reconnect and readmission parts.
 * Parking stops the network side and leaves the flow in networkWait, the state resuming and ending
 * also set. Other calls read the session, adopt its lease snapshot and acquire the capture, and
 * the recovery can close by resuming, ending, readmitting or failing. The epoch `e` is passed on
 * to the coordinator's checks and operations and is not interpreted here.
 */
#include <nlohmann/json.hpp>

#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/CaptureSessionReadmission.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/RetainedChunkUploader.h"
#include "features/recording/coordinator/SleepWakeResumption.h"
#include "features/recording/coordinator/StreamReconnect.h"
#include "features/recording/coordinator/TransientSessionRetry.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/CaptureSessionRecords.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

using json = nlohmann::json;

bool NativeAudioFlowCoordinator::wakeRecoveryPending() const {
  return wake_->pending();
}

bool NativeAudioFlowCoordinator::WakeHost::current(std::int64_t e) const {
  return c_.current(e);
}

// Both sides are optional, so an empty `run` matches only while the coordinator has no capture
// run.
bool NativeAudioFlowCoordinator::WakeHost::onRun(const std::optional<crypto::UUID>& run) const {
  return c_.captureRun_ == run;
}

void NativeAudioFlowCoordinator::WakeHost::fence(std::int64_t e,
                                                 const CancellationToken& cancellation) const {
  c_.fence(e, cancellation);
}

void NativeAudioFlowCoordinator::WakeHost::park() {
  c_.readmission_->cancel();
  // The network work stops; the capture driver is left as the sleep left it
  // and is replaced after the wake.
  c_.captureAttempt_.reset();
  c_.reconnect_->withdraw();
  c_.heartbeat_->cancel();
  c_.stream_->inFlight = false;
  c_.heartbeat_->clearRenewal();
  c_.uploader_->stop();
  c_.closeSocket();
  c_.markInputGap();
  // The partial and its position go together, so neither is left describing the other.
  c_.stream_->partial.clear();
  c_.stream_->partialPosition.reset();
  c_.state_ = CaptureFlowState::networkWait;
  c_.status_ = "PCがスリープしています。起きたら録音を再開します。";
}

std::function<void()> NativeAudioFlowCoordinator::WakeHost::observeWake(
    std::function<void()> woke) {
  return c_.capture_.observeWake(std::move(woke));
}

std::function<void()> NativeAudioFlowCoordinator::WakeHost::beginInterruptionWindow(
    std::function<void(AudioCaptureFailure)> interrupted) {
  return c_.capture_.beginInputRecoveryWindow(std::move(interrupted));
}

bool NativeAudioFlowCoordinator::WakeHost::waitingForNetwork() const {
  return c_.state_ == CaptureFlowState::networkWait;
}

void NativeAudioFlowCoordinator::WakeHost::showResuming() {
  c_.busy_ = true;
  c_.status_ = "スリープから復帰したため、録音を再開しています。";
  c_.publish();
}

std::string NativeAudioFlowCoordinator::WakeHost::sessionID() const {
  return c_.sessionID();
}

Task<json> NativeAudioFlowCoordinator::WakeHost::readSession(std::string sid, std::int64_t e) {
  const std::optional<std::string> path = CapturePath::session(sid);
  if (!path) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  // The lambda takes the coordinator itself and its own copy of the path. Captures of a coroutine
  // lambda live in the closure, not in the inner coroutine's frame, so the closure has to last
  // through each attempt.
  NativeAudioFlowCoordinator& c = c_;
  co_return co_await c.retry_->run(e, [&c, e, path = *path]() -> Task<json> {
    co_return co_await c.request(path, "GET", std::nullopt, std::nullopt, std::nullopt, e);
  });
}

void NativeAudioFlowCoordinator::WakeHost::adoptLeaseSnapshot(const json& record,
                                                              const std::string& sid) {
  // Both checks come before both stores, so a check that throws leaves the retained lease and the
  // session info as they were.
  c_.checkCaptureLease();
  CaptureSessionRecords::checkLeaseSnapshot(record, sid, c_.meetingID_, c_.sessionInfo_.get());
  c_.retainControlLease(record);
  c_.setSessionInfo(record);
}

Task<void> NativeAudioFlowCoordinator::WakeHost::acquire(std::int64_t e) {
  return c_.acquire(e, true);
}

void NativeAudioFlowCoordinator::WakeHost::resumeRecording(std::int64_t e) {
  c_.state_ = CaptureFlowState::networkWait;
  c_.busy_ = false;
  c_.failureStage_ = FailureStage::recording;
  c_.status_ = "スリープから復帰し、録音を再開しました。";
  // The heartbeat and the uploader are tied to the capture run set at this moment, so the run has
  // to be in place before this call. The reconnect starts last, after the panel state is out.
  c_.heartbeat_->begin(e, c_.captureRun_);
  c_.uploader_->begin(e, 0, c_.captureRun_);
  c_.publish();
  c_.reconnect_->begin(e, true);
}

void NativeAudioFlowCoordinator::WakeHost::end(std::int64_t e, bool stopWithoutSummary) {
  c_.state_ = CaptureFlowState::networkWait;
  c_.busy_ = false;
  c_.handle(e, "END", json::object(), std::nullopt, {}, stopWithoutSummary);
}

bool NativeAudioFlowCoordinator::WakeHost::discarding() const {
  return c_.policy_ == AudioRetentionPolicy::discard;
}

bool NativeAudioFlowCoordinator::WakeHost::leaseRanOut() const {
  // Without a lease nothing has run out. The deadline itself counts as over: at a deadline of
  // 5000, a clock of 4999 is in time and 5000 is not.
  return c_.lease_ && c_.leaseNowNS_() >= c_.lease_->deadlineNS();
}

void NativeAudioFlowCoordinator::WakeHost::readmit(std::int64_t e, bool stopRequested) {
  c_.busy_ = false;
  c_.readmission_->begin(e, std::nullopt);
  // A stop asked for earlier is handed on only once the readmission it applies to has begun.
  if (stopRequested) c_.stopDuringReadmission(e);
}

void NativeAudioFlowCoordinator::WakeHost::fail(std::exception_ptr failure, std::int64_t e,
                                                std::optional<crypto::UUID> run) {
  c_.fail(failure, e, std::nullopt, run, true, true);
}

void NativeAudioFlowCoordinator::WakeHost::publish() {
  c_.publish();
}

}  // namespace norvale
