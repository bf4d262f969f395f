/*
 * Lets reconnect work act on the coordinator through `c_`: most methods forward one call or read
 * one field, and a few edit the shared stream state directly. A lost connection goes through
 * suspendStream, which moves the flow to networkWait, stops the drain and drops the socket.
 * openSocket and readSession then supply a new connection and a fresh session record.
 * settleCheckpoints reports whether some outcome stayed unknown, and resumeStream takes that
 * answer, returns the flow to recording and starts the drain again.
 */
#include <nlohmann/json.hpp>

#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/CaptureInputRecovery.h"
#include "features/recording/coordinator/CaptureSessionReadmission.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/LiveStreamDrain.h"
#include "features/recording/coordinator/LocalRetention.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"
#include "features/recording/coordinator/SleepWakeResumption.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "features/recording/rules/CapturePath.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

bool NativeAudioFlowCoordinator::ReconnectHost::streams() const {
  return c_.streaming();
}

bool NativeAudioFlowCoordinator::ReconnectHost::current(std::int64_t e) const {
  return c_.current(e);
}

void NativeAudioFlowCoordinator::ReconnectHost::fence(std::int64_t e,
                                                      const CancellationToken& cancellation) const {
  c_.fence(e, cancellation);
}

std::optional<crypto::UUID> NativeAudioFlowCoordinator::ReconnectHost::captureRun() const {
  return c_.captureRun_;
}

std::optional<crypto::UUID> NativeAudioFlowCoordinator::ReconnectHost::captureEpoch() const {
  return c_.capture_.epoch();
}

// A flow waiting for the network still counts as live, so a suspended stream is not mistaken for
// an ended recording.
bool NativeAudioFlowCoordinator::ReconnectHost::live() const {
  return c_.state_ == CaptureFlowState::recording || c_.state_ == CaptureFlowState::networkWait;
}

// True while a sleep/wake resumption or a session readmission is pending, since either of them
// reopens the capture by its own route.
bool NativeAudioFlowCoordinator::ReconnectHost::reopensItself() const {
  return c_.wake_->pending() || c_.readmission_->pending();
}

bool NativeAudioFlowCoordinator::ReconnectHost::recoveringInput() const {
  return c_.inputRecovery_->pending();
}

bool NativeAudioFlowCoordinator::ReconnectHost::leaseRenewing() const {
  return c_.heartbeat_->renewing();
}

// The pointer is reset after the close, so a second call does nothing and socket() returns null
// from then on.
void NativeAudioFlowCoordinator::ReconnectHost::dropSocket() {
  NativeAudioFlowCoordinatorStreamState& stream = *c_.stream_;
  if (stream.socket) {
    stream.socket->close();
    stream.socket.reset();
  }
}

void NativeAudioFlowCoordinator::ReconnectHost::dropConnection() {
  NativeAudioFlowCoordinatorStreamState& stream = *c_.stream_;
  // Cancelled before the socket closes, so the receive task already has its cancellation request
  // when the connection goes away under it.
  if (stream.receiveTask) stream.receiveTask->cancel();
  dropSocket();
}

// Takes the stream offline without ending the recording. The new state is published before the
// teardown, and the frame bookkeeping runs while pendingFrames and accepted still describe the old
// connection, because resumeStream clears both.
void NativeAudioFlowCoordinator::ReconnectHost::suspendStream(std::int64_t e,
                                                              std::optional<crypto::UUID> run) {
  NativeAudioFlowCoordinatorStreamState& stream = *c_.stream_;
  c_.state_ = CaptureFlowState::networkWait;
  c_.showDelayIfRecoveryPersists(e, run);
  c_.publish();
  // What the direct socket was given went to its provider streams, which
  // end with it: those frames cannot be sent again.
  if (c_.directSocket()) {
    // Each pending key becomes uncertain, but a gap is marked just for positions that were not
    // accepted. With positions 7 and 8 pending and 7 accepted, both keys are inserted and one gap
    // is marked, for 8.
    for (const auto& [key, position] : stream.pendingFrames) {
      stream.uncertainFrames.insert(key);
      if (!stream.accepted.count(position)) c_.markInputGap();
    }
  }
  c_.drain_->cancel();
  dropConnection();
  // Credit and the in-flight mark belonged to the dropped connection; carried over, they would
  // describe a peer that no longer exists.
  stream.credit = 0;
  stream.inFlight = false;
}

void NativeAudioFlowCoordinator::ReconnectHost::checkBacklog(const crypto::UUID& epoch) {
  // The buffer is checked against the lease clock first, so the trim that follows works from the
  // result of that check.
  c_.capture_.buffer().check(epoch, c_.leaseNowNS_());
  c_.trimDiscardedBacklog(epoch);
}

Task<void> NativeAudioFlowCoordinator::ReconnectHost::openSocket(std::int64_t e,
                                                                 crypto::UUID attempt) {
  return c_.openSocket(e, attempt);
}

std::shared_ptr<AudioFlowSocket> NativeAudioFlowCoordinator::ReconnectHost::socket() const {
  return c_.stream_->socket;
}

json NativeAudioFlowCoordinator::ReconnectHost::sessionRecord() const {
  // Without a session the caller gets an empty object rather than JSON null, so member lookups
  // still work on the result.
  return c_.sessionInfo_ ? *c_.sessionInfo_ : json::object();
}

Task<json> NativeAudioFlowCoordinator::ReconnectHost::readSession(std::int64_t e) {
  const std::optional<std::string> path = CapturePath::session(c_.sessionID());
  if (!path) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  co_return co_await c_.request(*path, "GET", std::nullopt, std::nullopt, std::nullopt, e);
}

std::int64_t NativeAudioFlowCoordinator::ReconnectHost::captureGeneration() const {
  return c_.captureGeneration();
}

void NativeAudioFlowCoordinator::ReconnectHost::checkCaptureLease() const {
  c_.checkCaptureLease();
}

bool NativeAudioFlowCoordinator::ReconnectHost::settleCheckpoints(const json& checkpoints) {
  // Checkpoints are adopted before the flush and the retirement, so both work with the positions
  // the service has just confirmed.
  const bool outcomeUnknown = c_.adoptStreamCheckpoints(checkpoints);
  // What waits in an open retain batch is written now, and frames the
  // service or the spool already hold leave the RAM buffer, rather than on
  // the retention timer's next turn.
  for (const AudioSource source : {AudioSource::microphone, AudioSource::system})
    c_.localRetention_->flushBatch(source);
  c_.localRetention_->retireStoredFrames();
  return outcomeUnknown;
}

void NativeAudioFlowCoordinator::ReconnectHost::resumeStream(std::int64_t e, const json& record,
                                                             bool outcomeUnknown) {
  NativeAudioFlowCoordinatorStreamState& stream = *c_.stream_;
  // Every frame still buffered and not settled goes out again on the new
  // connection.
  stream.pendingFrames.clear();
  stream.accepted.clear();
  // The drain begins after the old positions are cleared, the new record is set and the state is
  // recording again, so its first pass finds the new session. uncertainFrames is left as it was.
  c_.setSessionInfo(record);
  c_.failureStage_ = FailureStage::recording;
  c_.state_ = CaptureFlowState::recording;
  // The flag is raised here but not lowered: a later clean resume does not erase an earlier gap in
  // the transcript.
  if (outcomeUnknown) c_.transcriptHasGap_ = true;
  stream.partial.clear();
  c_.clearDelayNotice();
  c_.drain_->begin(e);
  c_.publish();
}

void NativeAudioFlowCoordinator::ReconnectHost::fail(std::exception_ptr failure, std::int64_t e,
                                                     std::optional<crypto::UUID> run) {
  c_.fail(failure, e, std::nullopt, run, false, true);
}

Task<void> NativeAudioFlowCoordinator::ReconnectHost::sleepNS(std::uint64_t ns) {
  return c_.sleepNS(ns);
}

std::uint64_t NativeAudioFlowCoordinator::ReconnectHost::leaseNowNS() const {
  return c_.leaseNowNS_();
}

double NativeAudioFlowCoordinator::ReconnectHost::jitter() {
  return recording_flow::jitterUnit();
}

}  // namespace norvale
