/*
 * Connects a streaming recording to the relay, checks the new socket with a ping, and tears the
 * connection down again. openSocket installs the socket in the shared stream state, starts the
 * receive loop and then waits for the ping. Since that state can change at every co_await, it
 * afterwards compares the epoch, the attempt and the installed socket with what it started from.
 * resetStream restores state that spans connections, while closeSocket cancels the running tasks
 * and drops the socket with its frame records.
 */
#include <nlohmann/json.hpp>

#include "NorvaleJP/audio/AudioFlowCapture.h"
#include "NorvaleJP/recording/NativeAudioFlowCoordinator.h"
#include "NorvaleJP/recording/NativeAudioFlowCoordinatorStreamState.h"
#include "core/async/Cancellation.h"
#include "core/audio/AudioCaptureFailure.h"
#include "core/recording/RecordingDiagnostics.h"
#include "core/stream/AudioReconnectNeeded.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

}  // namespace

// Leaves the socket, its tasks and the frame maps alone; closeSocket clears those.
void NativeAudioFlowCoordinator::resetStream() {
  NativeAudioFlowCoordinatorStreamState& stream = *stream_;
  stream.sequencer.resetGeneration(0);
  stream.relayReplayFloor.clear();
  stream.liveTranscriptLanguage = LiveTranscriptLanguage();
  stream.languageSegments.reset();
  stream.timeline.emplace(false);
  stream.relayTransportGeneration.reset();
  stream.partial.clear();
  stream.partialPosition.reset();
  stream.recoveredInputGapNotice.reset();
}

std::int64_t NativeAudioFlowCoordinator::captureGeneration() const {
  return RecordingDiagnostics::integer(sessionInfo_ ? *sessionInfo_ : json::object(),
                                       "capture_generation");
}

// A missing lease counts as expired, and so does the deadline itself: with a deadline of 1000, a
// clock at 999 passes and 1000 throws.
void NativeAudioFlowCoordinator::checkCaptureLease() const {
  if (!lease_ || leaseNowNS_() >= lease_->deadlineNS())
    throw AudioCaptureFailure(Kind::leaseExpired);
}

Task<void> NativeAudioFlowCoordinator::openSocket(std::int64_t e, crypto::UUID attempt) {
  const CancellationToken cancellation = co_await currentCancellation();
  NativeAudioFlowCoordinatorStreamState& stream = *stream_;
  failureStage_ = FailureStage::socket;
  const std::string sid = sessionID();
  // Read before the first wait that follows, so that stillOurs can tell whether another run began
  // while the request was being prepared.
  const std::optional<crypto::UUID> run = captureRun_;
  const std::int64_t generation = captureGeneration();
  // No provider endpoint is configured here, so the direct transport is never
  // eligible: every connection goes through the service's relay.
  HTTPRequest request = co_await api_->audioStreamRequest(sid);
  fence(e, cancellation);
  const auto stillOurs = [&] { return captureRun_ == run && stream.retryAttempt == attempt; };
  if (!stillOurs()) throw AudioCaptureFailure(Kind::staleEpoch);
  std::shared_ptr<AudioFlowSocket> socket = makeSocket_(std::move(request));
  stream.relayTransportGeneration = generation;
  // Nothing but this function holds the socket yet, so closeSocket could not reach it; a
  // superseded attempt has to close it here.
  if (!stillOurs()) {
    socket->close();
    throw AudioCaptureFailure(Kind::staleEpoch);
  }
  // At the ceiling the socket is given up unused.
  try {
    stream.sequencer.openConnection();
  } catch (...) {
    socket->close();
    throw;
  }
  // From here on, comparing stream.socket with the local socket shows whether this connection is
  // still the installed one. The per-connection fields below restart before the receive loop is
  // spawned, so that no event of the new connection is mixed with old credit or acceptances.
  // pendingFrames, mappedFrames and uncertainFrames are kept, unlike in closeSocket.
  stream.socket = socket;
  stream.liveTranscriptLanguage.markDisconnected();
  if (!access_.transcript) stream.liveTranscriptLanguage.withdrawUnsent();
  if (stream.languageSegments) stream.languageSegments->clear();
  stream.lastEvent = -1;
  stream.accepted.clear();
  stream.released.clear();
  stream.credit = 0;
  stream.continuousLeaseRenewal = false;
  stream.supportsRelayInputEnd = false;
  stream.relayInputEndRequest.reset();
  stream.relayInputAccepted = false;
  stream.lastSentRelayFrame.clear();
  socket->resume();
  stream.handshakeSocket = socket;
  // The receive loop runs before the handshake ends: events of the new
  // connection may arrive while the ping is out.
  stream.receiveTask = scope_.spawn(receiveEvents(socket, e));

  std::exception_ptr pingFailure;
  try {
    co_await socket->ping();
  } catch (...) {
    pingFailure = std::current_exception();
  }
  // A newer connection may have put its own socket here during the ping, and that one must stay.
  const auto clearHandshake = [&] {
    if (stream.handshakeSocket == socket) stream.handshakeSocket.reset();
  };
  // An answered ping is not enough, because the epoch or the state may have moved on meanwhile. If
  // the socket was displaced, a set retryAttempt asks for a reconnect, and without one the capture
  // counts as interrupted.
  if (!pingFailure) {
    clearHandshake();
    if (!current(e) || cancellation.isCancelled()) throw AudioCaptureFailure(Kind::staleEpoch);
    if (state_ == "ERROR") throw AudioCaptureFailure(Kind::interrupted);
    if (stream.socket == socket) co_return;
    if (!stream.retryAttempt) throw AudioCaptureFailure(Kind::interrupted);
    throw AudioReconnectNeeded();
  }
  // The socket was already displaced within the same attempt, so the caller gets a reconnect
  // request instead of the ping's own error.
  if (stream.socket != socket && stream.retryAttempt == attempt && !cancellation.isCancelled()) {
    clearHandshake();
    throw AudioReconnectNeeded();
  }
  // Only a socket that is still installed is torn down; otherwise receiveTask could belong to its
  // successor.
  if (stream.socket == socket) {
    if (stream.receiveTask) stream.receiveTask->cancel();
    socket->close();
    stream.socket.reset();
  }
  clearHandshake();
  std::rethrow_exception(pingFailure);
}

// May be called with no socket or tasks present. The drain and receive tasks are cancelled but
// their handles stay, while the other two handles are dropped as well.
void NativeAudioFlowCoordinator::closeSocket() {
  NativeAudioFlowCoordinatorStreamState& stream = *stream_;
  if (stream.liveBacklogTask) stream.liveBacklogTask->cancel();
  stream.liveBacklogTask.reset();
  if (stream.recoveryNoticeTask) stream.recoveryNoticeTask->cancel();
  stream.recoveryNoticeTask.reset();
  stream.showRecoveryDelay = false;
  if (stream.drainTask) stream.drainTask->cancel();
  if (stream.receiveTask) stream.receiveTask->cancel();
  if (stream.socket) {
    stream.socket->close();
    stream.socket.reset();
  }
  stream.sequencer.clearConnections();
  stream.pendingFrames.clear();
  stream.mappedFrames.clear();
  stream.accepted.clear();
  stream.uncertainFrames.clear();
  stream.released.clear();
  stream.credit = 0;
}

// A request that does not fit the current state, or an unknown language, is ignored without an
// error. Observers are notified only when select reports true.
void NativeAudioFlowCoordinator::setActiveTranscriptLanguage(const std::string& language,
                                                             std::int64_t version) {
  if (!streaming() || !valid_ || !canAct_() || !access_.transcript || !sessionInfo_) return;
  if (state_ != "RECORDING" && state_ != "PAUSED") return;
  if (busy_ || transcriptDraftOpen() || pendingCaptureControl_) return;
  const std::optional<LiveTranscriptLanguage::Language> chosen =
      LiveTranscriptLanguage::languageFromRawValue(language);
  if (!chosen) return;
  if (stream_->liveTranscriptLanguage.select(*chosen, version)) publish();
}

}  // namespace norvale
