/*
 * Opens, checks and closes the socket that carries captured audio. openSocket chooses between the
 * relay and the direct speech-to-text path, ties that choice to the capture generation, clears
 * what belonged to the previous connection, starts the receive loop and then waits for a ping.
 * Another attempt can take over during an await, so the epoch, the capture run and the reconnect
 * attempt are compared again afterwards. AudioReconnectNeeded asks for a further attempt, while
 * AudioCaptureFailure reports that this one cannot go on. closeSocket ends a connection and its
 * queues but leaves the choice of path in place; resetStream clears that too.
 */
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/LiveStreamDrain.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/RetainedChunkUploader.h"
#include "features/recording/coordinator/StreamReconnect.h"
#include "features/recording/direct-stt/DirectCaptureSocket.h"
#include "features/recording/direct-stt/DirectSttFinalBuffer.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/stream/AudioReconnectNeeded.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

}  // namespace

// Clears what outlives a single connection, including the path each generation is tied to, the
// buffer of direct results and the gap flags. Calling it for a mere reconnect would let a
// generation change its path and lose its buffered results.
void NativeAudioFlowCoordinator::resetStream() {
  NativeAudioFlowCoordinatorStreamState& stream = *stream_;
  stream.sequencer.resetGeneration(0);
  stream.relayReplayFloor.clear();
  stream.liveTranscriptLanguage = LiveTranscriptLanguage();
  stream.languageSegments.reset();
  stream.timeline.emplace(false);
  stream.relayTransportGeneration.reset();
  stream.directTransportGeneration.reset();
  stream.directFinalBuffer.reset();
  stream.directSttHasGap = false;
  stream.partial.clear();
  stream.partialPosition.reset();
  stream.recoveredInputGapNotice.reset();
}

std::int64_t NativeAudioFlowCoordinator::captureGeneration() const {
  // Read in place: the record carries the stream checkpoints, and a copy of
  // it for every frame sent was a good part of the drain's time.
  static const json none = json::object();
  return RecordingDiagnostics::integer(sessionInfo_ ? *sessionInfo_ : none, "capture_generation");
}

void NativeAudioFlowCoordinator::checkCaptureLease() const {
  // A missing lease is treated like an expired one, and the deadline itself is already too late.
  if (!lease_ || leaseNowNS_() >= lease_->deadlineNS())
    throw AudioCaptureFailure(Kind::leaseExpired);
}

Task<void> NativeAudioFlowCoordinator::openSocket(std::int64_t e, crypto::UUID attempt) {
  const CancellationToken cancellation = co_await currentCancellation();
  NativeAudioFlowCoordinatorStreamState& stream = *stream_;
  failureStage_ = FailureStage::socket;
  // The session id, run and generation are read once, so the whole attempt speaks of the same
  // recording even if the members change during an await.
  const std::string sid = sessionID();
  const std::optional<crypto::UUID> run = captureRun_;
  const std::int64_t generation = captureGeneration();
  const bool retained = policy_ == AudioRetentionPolicy::retain;
  const auto stillOurs = [&] { return captureRun_ == run && reconnect_->attempt() == attempt; };

  // Once a capture generation used a transport it keeps it: the relay stays
  // the relay, and a generation that went direct never falls back.
  const bool eligible = access_.transcript && !directProviderOrigin_.empty() &&
                        stream.relayTransportGeneration != generation;
  const bool pinned = stream.directTransportGeneration == generation;
  const json* offered =
      member(*sessionInfo_, retained ? "direct_stt_retained_available" : "direct_stt_available");
  // A generation tied to the direct path that may no longer use it, for example because transcript
  // access was withdrawn, fails here instead of moving to the relay.
  if (!eligible && pinned) throw AudioCaptureFailure(Kind::invalidState);
  std::shared_ptr<AudioFlowSocket> socket;
  // The tie counts as much as the offer: a generation already on the direct path stays there even
  // when the session record has stopped offering it.
  if (eligible && ((offered && offered->is_boolean() && offered->get<bool>()) || pinned)) {
    socket = co_await openDirectSocket(e, sid, generation, retained, run);
    // Nothing else refers to this socket yet, so an attempt that lost its place has to close it
    // here.
    if (!stillOurs()) {
      socket->close();
      throw AudioCaptureFailure(Kind::staleEpoch);
    }
  } else {
    HTTPRequest request = co_await api_->audioStreamRequest(sid);
    fence(e, cancellation);
    if (!stillOurs()) throw AudioCaptureFailure(Kind::staleEpoch);
    socket = makeSocket_(std::move(request));
    // The relay is recorded as soon as its socket exists, before the ping, so a failed handshake
    // still leaves later attempts of this generation on the relay.
    stream.relayTransportGeneration = generation;
    if (!stillOurs()) {
      socket->close();
      throw AudioCaptureFailure(Kind::staleEpoch);
    }
  }
  // At the ceiling the socket is given up unused.
  try {
    stream.sequencer.openConnection();
  } catch (...) {
    socket->close();
    throw;
  }
  stream.socket = socket;
  stream.liveTranscriptLanguage.markDisconnected();
  if (!access_.transcript) stream.liveTranscriptLanguage.withdrawUnsent();
  if (stream.languageSegments) stream.languageSegments->clear();
  stream.lastEvent = -1;
  // Acceptances, releases and credit are counted per connection. Carrying them over would credit
  // the new socket with something granted to the old one.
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
    // The error is only stored here, because its meaning depends on whether this socket is still
    // the current one.
    pingFailure = std::current_exception();
  }
  const auto clearHandshake = [&] {
    // Compared first, so a late finish does not clear the handshake of a newer socket.
    if (stream.handshakeSocket == socket) stream.handshakeSocket.reset();
  };
  if (!pingFailure) {
    clearHandshake();
    if (!current(e) || cancellation.isCancelled()) throw AudioCaptureFailure(Kind::staleEpoch);
    if (state_ == CaptureFlowState::error) throw AudioCaptureFailure(Kind::interrupted);
    // A good ping is not enough, since the socket may have been replaced or dropped meanwhile. A
    // reconnect that is pending then asks for another attempt; without one the capture counts as
    // interrupted.
    if (stream.socket == socket) co_return;
    if (!reconnect_->pending()) throw AudioCaptureFailure(Kind::interrupted);
    throw AudioReconnectNeeded();
  }
  // The socket was taken away during the ping but the attempt is still the same, so the ping error
  // is a consequence of that and a reconnect is asked for in its place.
  if (stream.socket != socket && reconnect_->attempt() == attempt && !cancellation.isCancelled()) {
    clearHandshake();
    throw AudioReconnectNeeded();
  }
  // Tears down only what is still this socket's; a newer connection keeps its receive task.
  if (stream.socket == socket) {
    if (stream.receiveTask) stream.receiveTask->cancel();
    socket->close();
    stream.socket.reset();
  }
  clearHandshake();
  std::rethrow_exception(pingFailure);
}

bool NativeAudioFlowCoordinator::directSocket() const {
  // The type of the socket tells the path. With no socket the cast of a null pointer gives null,
  // and the answer is false.
  return dynamic_cast<DirectCaptureSocket*>(stream_->socket.get()) != nullptr;
}

Task<std::shared_ptr<AudioFlowSocket>> NativeAudioFlowCoordinator::openDirectSocket(
    std::int64_t e, std::string sid, std::int64_t generation, bool retained,
    std::optional<crypto::UUID> run) {
  NativeAudioFlowCoordinatorStreamState& stream = *stream_;
  // The socket's (and the grant request's) check that it may still act for
  // this recording; it outlives no coordinator.
  std::function<void()> authorize = [this, alive = std::weak_ptr<int>(stream.alive), run, sid,
                                     generation, e] {
    // This must be the first test: the lines after it read members through this, which may be gone
    // once the token has expired.
    if (alive.expired()) throw AudioCaptureFailure(Kind::staleEpoch);
    if (captureRun_ != run) throw AudioCaptureFailure(Kind::staleEpoch);
    if (sessionID() != sid || captureGeneration() != generation) {
      throw AudioCaptureFailure(Kind::staleEpoch);
    }
    if (!access_.transcript || !current(e)) throw AudioCaptureFailure(Kind::staleEpoch);
    checkCaptureLease();
  };
  DirectSttGrant grant;
  std::exception_ptr failure;
  try {
    grant = co_await DirectCaptureSocket::requestGrant(api_, sid, generation, retained, authorize,
                                                       executor_);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    reportTransport(failure);
    if (const auto* refusal = exceptionAs<HTTPFailure>(failure)) {
      if (refusal->status() == 404 && refusal->safeCode() == "DIRECT_STT_DISABLED") {
        // The held record may still offer the direct path; without this the
        // retry would ask for a grant again and again. The generation goes
        // on through the relay.
        stream.relayTransportGeneration = generation;
        throw AudioReconnectNeeded();
      }
      if (refusal->status() == 409 && refusal->safeCode() == "DIRECT_STT_GRANT_EXPIRED") {
        // Tying the generation to the direct path makes the next attempt ask for a fresh grant
        // even if the session record no longer offers one.
        stream.directTransportGeneration = generation;
        throw AudioReconnectNeeded();
      }
    }
    std::rethrow_exception(failure);
  }
  // The buffer is shared by successive sockets of one generation, so results survive a reconnect.
  // A new generation gets its own, as does one that was tied by an expired grant before a buffer
  // existed.
  if (stream.directTransportGeneration != generation || !stream.directFinalBuffer) {
    stream.directFinalBuffer = std::make_shared<DirectSttFinalBuffer>();
  }
  DirectCaptureSocket::Parameters parameters;
  parameters.session = sid;
  parameters.generation = generation;
  parameters.sources = sources_;
  parameters.originNS = originNS_;
  parameters.api = api_;
  parameters.grant = std::move(grant);
  parameters.retainedAudio = retained;
  parameters.resultBuffer = stream.directFinalBuffer;
  parameters.nowNS = nowNS_;
  parameters.makeProviderSocket = makeSocket_;
  parameters.providerOrigin = directProviderOrigin_;
  parameters.authorize = std::move(authorize);
  parameters.executor = &executor_;
  std::shared_ptr<AudioFlowSocket> socket = DirectCaptureSocket::make(std::move(parameters));
  stream.directTransportGeneration = generation;
  co_return socket;
}

// Can be called again without harm, since each task and the socket are tested before use. Tasks
// are cancelled before the queues are emptied. The generation's path and the buffer of direct
// results are left alone for a later openSocket.
void NativeAudioFlowCoordinator::closeSocket() {
  NativeAudioFlowCoordinatorStreamState& stream = *stream_;
  if (stream.liveBacklogTask) stream.liveBacklogTask->cancel();
  stream.liveBacklogTask.reset();
  if (stream.recoveryNoticeTask) stream.recoveryNoticeTask->cancel();
  stream.recoveryNoticeTask.reset();
  stream.showRecoveryDelay = false;
  drain_->cancel();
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
  // The stored frames' ledger ends with the stream: what the service has
  // not confirmed stays in the spool for recovery.
  NativeAudioFlowCoordinatorRetentionState& r = *retention_;
  if (r.retentionTask) r.retentionTask->cancel();
  r.retentionTask.reset();
  // The retention task and the uploader are stopped before the queues and the ledger are cleared,
  // so neither is left to work on emptied records.
  uploader_->stop();
  r.resetQueues();
  r.storedFrames.clear();
  r.storedFrameIDs.clear();
  r.storedFrameCounts.clear();
  r.replayCache.reset();
}

void NativeAudioFlowCoordinator::setActiveTranscriptLanguage(const std::string& language,
                                                             std::int64_t version) {
  if (!streaming() || !valid_ || !admission_->canAct() || !access_.transcript || !sessionInfo_)
    return;
  // A change is taken only while recording or paused. During a network wait, as in the other
  // refused cases, the call returns without a message.
  if (state_ != CaptureFlowState::recording && state_ != CaptureFlowState::paused) return;
  if (busy_ || transcriptDraftOpen() || pendingCaptureControl_) return;
  const std::optional<LiveTranscriptLanguage::Language> chosen =
      LiveTranscriptLanguage::languageFromRawValue(language);
  if (!chosen) return;
  // select decides from the language and version whether the choice is taken, and an update is
  // published only if it is.
  if (stream_->liveTranscriptLanguage.select(*chosen, version)) publish();
}

}  // namespace norvale
