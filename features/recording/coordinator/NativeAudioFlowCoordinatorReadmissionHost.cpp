/*
 * Gives the re-admission logic its hold on the coordinator: ReadmissionHost passes queries,
 * requests and state changes on to the coordinator behind c_. suspendStream halts the old stream
 * and shows the waiting state, adopt installs the new lease and session through
 * adoptRecordingReadmission, and resume starts heartbeat, backlog monitoring and reconnect. adopt
 * has to come before resume, so that the heartbeat starts on the new lease.
 */
#include <nlohmann/json.hpp>

#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/CaptureSessionReadmission.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/StreamReconnect.h"
#include "features/recording/direct-stt/DirectSttFinalBuffer.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "features/recording/panel/rules/AudioPanelAccess.h"
#include "features/recording/rules/CaptureSessionRecords.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/rules/RecordingReservation.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

using json = nlohmann::json;

bool NativeAudioFlowCoordinator::readmissionPending() const {
  return readmission_->pending();
}

bool NativeAudioFlowCoordinator::ReadmissionHost::current(std::int64_t e) const {
  return c_.current(e);
}

// True when a coordinator that is still valid has lost the right to act. One already invalidated
// gives false, so a caller that acts on this does not invalidate it twice.
bool NativeAudioFlowCoordinator::ReadmissionHost::stoppedActing() const {
  return c_.valid_ && !c_.admission_->canAct();
}

void NativeAudioFlowCoordinator::ReadmissionHost::invalidate() {
  c_.invalidate();
}

std::optional<crypto::UUID> NativeAudioFlowCoordinator::ReadmissionHost::captureRun() const {
  return c_.captureRun_;
}

std::optional<crypto::UUID> NativeAudioFlowCoordinator::ReadmissionHost::captureEpoch() const {
  return c_.capture_.epoch();
}

bool NativeAudioFlowCoordinator::ReadmissionHost::discarding() const {
  return c_.policy_ == AudioRetentionPolicy::discard;
}

// Borrowed from the coordinator and may be null. adopt replaces the record through setSessionInfo,
// so the pointer must not be kept past that call.
const json* NativeAudioFlowCoordinator::ReadmissionHost::sessionRecord() const {
  return c_.sessionInfo_.get();
}

const std::string& NativeAudioFlowCoordinator::ReadmissionHost::meetingID() const {
  return c_.meetingID_;
}

// Reconnect and heartbeat stop before the socket closes, so that neither keeps working for the old
// session. localOnly affects just the message: true says the device's audio input continues, false
// that the connection is being checked to resume input.
void NativeAudioFlowCoordinator::ReadmissionHost::suspendStream(bool localOnly) {
  c_.reconnect_->withdraw();
  c_.heartbeat_->cancel();
  c_.heartbeat_->clearRenewal();
  c_.stream_->inFlight = false;
  if (c_.stream_->directFinalBuffer) {
    c_.stream_->directFinalBuffer->pending.clear();
    c_.stream_->directFinalBuffer.reset();
  }
  c_.closeSocket();
  c_.markInputGap();
  c_.stream_->partial.clear();
  c_.stream_->partialPosition.reset();
  c_.busy_ = false;
  c_.state_ = CaptureFlowState::networkWait;
  c_.status_ = localOnly ? "端末の音声入力は続いています。接続が戻りしだい文字起こしを再開します。"
                         : "音声入力を再開するため、接続を確認しています。";
  // Published last, so that the wait state, its message and the cleared partial text appear
  // together.
  c_.publish();
}

void NativeAudioFlowCoordinator::ReadmissionHost::checkMeeting(const json& meeting) const {
  CaptureSessionRecords::checkReadmissionMeeting(meeting, c_.meetingID_, c_.workspaceID_,
                                                 c_.recordingMeetingGeneration_);
}

bool NativeAudioFlowCoordinator::ReadmissionHost::keepsCaptureGrants(const json& meeting) const {
  return !AudioPanelAccess(meeting).removesCaptureOrDocumentGrant(c_.access_);
}

std::vector<std::string> NativeAudioFlowCoordinator::ReadmissionHost::sources() const {
  std::vector<std::string> names;
  // Keeps the order of sources_; a caller that wants a stable request body has to sort the names.
  for (AudioSource source : c_.sources_) names.emplace_back(rawValue(source));
  return names;
}

// Time for the audio timeline; lease times come from leaseNowNS. The two must not be swapped:
// adoptRecordingReadmission hands the buffer one of each.
std::uint64_t NativeAudioFlowCoordinator::ReadmissionHost::nowNS() const {
  return c_.nowNS_();
}

std::uint64_t NativeAudioFlowCoordinator::ReadmissionHost::leaseNowNS() const {
  return c_.leaseNowNS_();
}

Task<json> NativeAudioFlowCoordinator::ReadmissionHost::request(std::string path,
                                                                std::string method,
                                                                std::optional<json> body,
                                                                std::optional<std::string> key,
                                                                std::int64_t e) {
  return c_.request(std::move(path), std::move(method), std::move(body), std::move(key),
                    std::nullopt, e);
}

// Goes straight to api_ and, unlike request, takes no epoch, so spotting a stale caller is left to
// guard, which can refuse by throwing.
Task<json> NativeAudioFlowCoordinator::ReadmissionHost::openSession(std::string path, json body,
                                                                    std::string key,
                                                                    std::function<void()> guard) {
  return c_.api_->call(std::move(path), "POST", std::move(body), std::move(key), {},
                       std::move(guard));
}

void NativeAudioFlowCoordinator::ReadmissionHost::adopt(const json& reply,
                                                        const RecordingReservation& draft,
                                                        std::optional<crypto::UUID> localEpoch) {
  c_.adoptRecordingReadmission(reply, draft, localEpoch);
}

Task<void> NativeAudioFlowCoordinator::ReadmissionHost::acquire(std::int64_t e) {
  return c_.acquire(e, true);
}

// Call after adopt and, where input had been lost, after acquire: the backlog monitor is started
// here if the capture has an epoch by now, and skipped otherwise.
void NativeAudioFlowCoordinator::ReadmissionHost::resume(std::int64_t e) {
  c_.failureStage_ = FailureStage::recording;
  c_.status_ = "録音と文字起こしを再開しました。つながっていなかった区間には欠落があります。";
  c_.heartbeat_->begin(e, c_.captureRun_);
  if (const std::optional<crypto::UUID> captureEpoch = c_.capture_.epoch()) {
    c_.monitorLiveBacklog(e, *captureEpoch);
  }
  c_.publish();
  c_.reconnect_->begin(e, false);
}

void NativeAudioFlowCoordinator::ReadmissionHost::fail(std::exception_ptr failure, std::int64_t e,
                                                       std::optional<crypto::UUID> run) {
  c_.fail(std::move(failure), e, FailureStage::session, run, false, false);
}

Task<void> NativeAudioFlowCoordinator::ReadmissionHost::sleepNS(std::uint64_t ns) {
  return c_.sleepNS(ns);
}

// Turns an accepted reply into the running session. The state checks, number reads and lease come
// before the assignments, so if one of them throws, originNS_, the session record and lease_ keep
// their old values.
void NativeAudioFlowCoordinator::adoptRecordingReadmission(const json& reply,
                                                           const RecordingReservation& draft,
                                                           std::optional<crypto::UUID> localEpoch) {
  if (!RecordingDiagnostics::stringEquals(reply, "state", "ACTIVE") ||
      !RecordingDiagnostics::stringEquals(reply, "capture_state", "RECORDING")) {
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidReceipt);
  }
  const std::uint64_t receivedNS = leaseNowNS_();
  const std::int64_t version = RecordingDiagnostics::integer(reply, "lease_version");
  const std::int64_t sequence = RecordingDiagnostics::integer(reply, "heartbeat_seq");
  // A retried request dates the lease from its first send.
  const CaptureLease lease(version, sequence, draft.requestSentNS, receivedNS);
  if (localEpoch) {
    // With capture still running, the buffer first takes the new deadline and is then armed for
    // that deadline's expiry; both calls use the same receivedNS.
    capture_.buffer().readmitAfterLocalOnly(*localEpoch, lease.deadlineNS(), nowNS_(), receivedNS);
    capture_.buffer().armLocalOnlyOnLeaseExpiration(*localEpoch, AudioRetentionPolicy::discard,
                                                    receivedNS);
  }
  originNS_ = draft.originNS;
  setSessionInfo(reply);
  lease_ = lease;
  resetStream();
  // True when device capture ran on through the gap, false when input is acquired anew. It follows
  // resetStream so that the reset cannot undo it.
  stream_->timeline.emplace(localEpoch.has_value());
  captureInputUnconfirmed_ = false;
}

}  // namespace norvale
