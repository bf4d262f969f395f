#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/LiveStreamDrain.h"
#include "features/recording/coordinator/LocalRetention.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorResilienceState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"
#include "features/recording/coordinator/SleepWakeResumption.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/stream/AudioReconnectNeeded.h"
#include "features/recording/stream/ReconnectBackoff.h"
#include "features/recording/stream/StreamCheckpoint.h"
#include "features/recording/stream/StreamRetry.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/net/WebSocketUpgradeRefused.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;
using Stream = NativeAudioFlowCoordinatorStreamState;

constexpr std::uint64_t leaseRenewalPollNS = 20'000'000;
constexpr std::uint64_t backlogTrimAgeNS = 3'000'000'001;
constexpr std::uint64_t backlogPollNS = 250'000'000;
constexpr std::uint64_t backlogStallNS = 10'000'000'000;
constexpr std::uint64_t delayNoticeNS = 3'000'000'000;

using recording_flow::upgradeRefused;

using recording_flow::jitterUnit;

bool objectArray(const json* value) {
  if (!value || !value->is_array()) return false;
  for (const json& element : *value) {
    if (!element.is_object()) return false;
  }
  return true;
}

}  // namespace

void NativeAudioFlowCoordinator::withdrawReconnect() {
  Stream& stream = *stream_;
  stream.retryAttempt.reset();
  if (stream.reconnectTask) stream.reconnectTask->cancel();
  stream.reconnectTask.reset();
}

void NativeAudioFlowCoordinator::beginReconnect(std::int64_t e, bool reconcileExistingStream) {
  if (!streaming()) return;
  Stream& stream = *stream_;
  const std::optional<crypto::UUID> run = captureRun_;
  if (!current(e)) return;
  // A parked recording or a re-admission reopens the stream itself once its
  // capture is back.
  if (wake_->pending() || resilience_->recordingReadmission) return;
  if (stream.retryAttempt || resilience_->inputRecovery) {
    // The attempt in force, or the input recovery when its sources are
    // back, opens the next socket; this one is only dropped.
    if (stream.socket) {
      stream.socket->close();
      stream.socket.reset();
    }
    return;
  }
  if ((state_ != CaptureFlowState::recording && state_ != CaptureFlowState::networkWait) ||
      !capture_.epoch()) {
    fail(std::make_exception_ptr(AudioCaptureFailure(Kind::interrupted)), e, std::nullopt, run,
         false, true);
    return;
  }
  const crypto::UUID attempt = crypto::UUID::random();
  stream.retryAttempt = attempt;
  state_ = CaptureFlowState::networkWait;
  showDelayIfRecoveryPersists(e, run);
  publish();
  // What the direct socket was given went to its provider streams, which
  // end with it: those frames cannot be sent again.
  if (directSocket()) {
    for (const auto& [key, position] : stream.pendingFrames) {
      stream.uncertainFrames.insert(key);
      if (!stream.accepted.count(position)) markInputGap();
    }
  }
  drain_->cancel();
  if (stream.receiveTask) stream.receiveTask->cancel();
  if (stream.socket) {
    stream.socket->close();
    stream.socket.reset();
  }
  stream.credit = 0;
  stream.inFlight = false;
  stream.reconnectTask = scope_.spawn(reconnect(e, reconcileExistingStream, attempt, run));
}

Task<void> NativeAudioFlowCoordinator::reconnect(std::int64_t e, bool reconcileExistingStream,
                                                 crypto::UUID attempt,
                                                 std::optional<crypto::UUID> run) {
  const CancellationToken cancellation = co_await currentCancellation();
  Stream& stream = *stream_;
  const auto finalCatch = [&](std::exception_ptr error) {
    if (stream.retryAttempt != attempt) return;
    stream.retryAttempt.reset();
    stream.reconnectTask.reset();
    fail(error, e, std::nullopt, run, false, true);
  };
  std::optional<std::uint64_t> outageStart;
  std::uint32_t slowTries = 0;
  for (;;) {
    if (stream.retryAttempt != attempt) co_return;
    std::exception_ptr failure;
    try {
      if (!current(e) || cancellation.isCancelled()) throw AudioCaptureFailure(Kind::staleEpoch);
      const std::optional<crypto::UUID> captureEpoch = capture_.epoch();
      if (!captureEpoch) {
        // Capture stopped under the attempt: give the attempt up, so that
        // the next reconnect (after the input returns) starts a fresh one
        // instead of only dropping sockets for an attempt that is gone.
        stream.retryAttempt.reset();
        stream.reconnectTask.reset();
        co_return;
      }
      capture_.buffer().check(*captureEpoch, leaseNowNS_());
      trimDiscardedBacklog(*captureEpoch);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      finalCatch(failure);
      co_return;
    }
    if (heartbeat_->renewing()) {
      try {
        co_await sleepNS(leaseRenewalPollNS);
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        finalCatch(failure);
        co_return;
      }
      continue;
    }

    std::exception_ptr retryFailure;
    try {
      co_await openSocket(e, attempt);
    } catch (...) {
      retryFailure = std::current_exception();
    }
    if (retryFailure && upgradeRefused(retryFailure)) {
      try {
        co_await probeRefusedHandshake(e);
      } catch (...) {
        retryFailure = std::current_exception();
      }
    } else if (!retryFailure) {
      try {
        co_await completeReconnect(e, reconcileExistingStream, attempt, run);
      } catch (...) {
        retryFailure = std::current_exception();
      }
      if (!retryFailure) co_return;
    }

    if (stream.retryAttempt != attempt) co_return;
    log::caught(log::Domain::recording, "reconnecting the live stream", retryFailure);
    if (!StreamRetry::retryable(retryFailure)) {
      stream.retryAttempt.reset();
      stream.reconnectTask.reset();
      fail(retryFailure, e, std::nullopt, run, false, true);
      co_return;
    }
    if (stream.receiveTask) stream.receiveTask->cancel();
    if (stream.socket) {
      stream.socket->close();
      stream.socket.reset();
    }
    const std::uint64_t now = leaseNowNS_();
    if (!outageStart) outageStart = now;
    const std::uint64_t outage = now >= *outageStart ? now - *outageStart : 0;
    const std::uint64_t delay = ReconnectBackoff::delayNS(outage, slowTries, jitterUnit());
    if (outage >= ReconnectBackoff::fastPhaseNS) ++slowTries;
    try {
      co_await sleepNS(delay);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      finalCatch(failure);
      co_return;
    }
  }
}

Task<void> NativeAudioFlowCoordinator::probeRefusedHandshake(std::int64_t e) {
  const std::optional<std::string> path = CapturePath::session(sessionID());
  if (!path) throw AudioCaptureFailure(Kind::invalidState);
  const json record = co_await request(*path, "GET", std::nullopt, std::nullopt, std::nullopt, e);
  if (!RecordingDiagnostics::stringEquals(record, "state", "ACTIVE") ||
      !RecordingDiagnostics::stringEquals(record, "capture_state", "RECORDING")) {
    throw AudioCaptureFailure(Kind::invalidState);
  }
  // The same capture generation still records: the refusal was passing.
  if (RecordingDiagnostics::integer(record, "capture_generation") == captureGeneration()) {
    throw AudioReconnectNeeded();
  }
  throw AudioCaptureFailure(Kind::invalidState);
}

Task<void> NativeAudioFlowCoordinator::completeReconnect(std::int64_t e,
                                                         bool reconcileExistingStream,
                                                         crypto::UUID attempt,
                                                         std::optional<crypto::UUID> run) {
  const CancellationToken cancellation = co_await currentCancellation();
  Stream& stream = *stream_;
  if (stream.retryAttempt != attempt || !stream.socket) throw AudioReconnectNeeded();
  const std::shared_ptr<AudioFlowSocket> opened = stream.socket;
  json record = sessionInfo_ ? *sessionInfo_ : json::object();
  if (reconcileExistingStream) {
    const std::optional<std::string> path = CapturePath::session(sessionID());
    if (!path) throw AudioCaptureFailure(Kind::invalidState);
    record = co_await request(*path, "GET", std::nullopt, std::nullopt, std::nullopt, e);
  }
  if (stream.retryAttempt != attempt) co_return;
  if (stream.socket != opened) throw AudioReconnectNeeded();
  fence(e, cancellation);
  const std::optional<crypto::UUID> captureEpoch = capture_.epoch();
  if (captureRun_ != run || !captureEpoch) throw AudioCaptureFailure(Kind::staleEpoch);
  checkCaptureLease();
  capture_.buffer().check(*captureEpoch, leaseNowNS_());
  trimDiscardedBacklog(*captureEpoch);
  if (!RecordingDiagnostics::stringEquals(record, "state", "ACTIVE") ||
      !RecordingDiagnostics::stringEquals(record, "capture_state", "RECORDING") ||
      RecordingDiagnostics::integer(record, "capture_generation") != captureGeneration()) {
    throw AudioCaptureFailure(Kind::invalidState);
  }
  const json* checkpoints = member(record, "stream_checkpoints");
  if (reconcileExistingStream && !objectArray(checkpoints)) {
    throw AudioCaptureFailure(Kind::invalidState);
  }
  const bool outcomeUnknown =
      adoptStreamCheckpoints(objectArray(checkpoints) ? *checkpoints : json::array());
  // What waits in an open retain batch is written now, and frames the
  // service or the spool already hold leave the RAM buffer, rather than on
  // the retention timer's next turn.
  for (const AudioSource source : {AudioSource::microphone, AudioSource::system})
    localRetention_->flushBatch(source);
  localRetention_->retireStoredFrames();

  // Every frame still buffered and not settled goes out again on the new
  // connection.
  stream.pendingFrames.clear();
  stream.accepted.clear();
  setSessionInfo(record);
  stream.retryAttempt.reset();
  stream.reconnectTask.reset();
  failureStage_ = FailureStage::recording;
  state_ = CaptureFlowState::recording;
  if (outcomeUnknown) transcriptHasGap_ = true;
  stream.partial.clear();
  clearDelayNotice();
  drain_->begin(e);
  publish();
}

bool NativeAudioFlowCoordinator::adoptStreamCheckpoints(const json& checkpoints) {
  Stream& stream = *stream_;
  std::map<AudioSource, std::uint64_t> floors;
  for (const json& element : checkpoints) {
    const StreamCheckpoint checkpoint = StreamCheckpoint::read(element);
    floors.insert_or_assign(checkpoint.source, checkpoint.nextSample);
    stream.sequencer.raiseGeneration(checkpoint.generation + 1);
  }
  adoptRelayReplayFloor(checkpoints);
  // Audio the service admitted while this side never heard how it went:
  // only that can be missing from the transcript. Audio acknowledged before
  // the connection went (all of it, after a pause the user asked for) is
  // not, however far the checkpoints stand above zero.
  bool outcomeUnknown = false;
  for (const auto& [key, frame] : stream.mappedFrames) {
    const auto floor = floors.find(frame.source());
    if (floor != floors.end() && frame.sourceFirstSample() < floor->second) {
      // A frame the service holds only in part cannot be sent again as it
      // is, nor left out.
      if (frame.sourceFirstSample() + frame.sampleCount() > floor->second) {
        throw AudioCaptureFailure(Kind::invalidReceipt);
      }
      stream.uncertainFrames.insert(key);
      outcomeUnknown = true;
    }
    markRelayUncertain(frame);
  }
  // Stored frames leave the RAM buffer unmapped, so they are compared with
  // the floors on their own: audio the service already admitted is not sent
  // a second time from the spool.
  const RelayReplayFloors& replay = stream.relayReplayFloor;
  const std::size_t settledBefore = stream.uncertainFrames.size();
  for (const StoredAudioFrame& stored : retention_->storedFrames) {
    const std::uint64_t count =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, stored.sampleCount));
    const Stream::Key key = Stream::key(stored.id);
    const auto floor = floors.find(stored.source);
    if (floor != floors.end() && stored.firstSample < floor->second) {
      if (stored.firstSample + count > floor->second) {
        throw AudioCaptureFailure(Kind::invalidReceipt);
      }
      stream.uncertainFrames.insert(key);
      outcomeUnknown = true;
    }
    if (replay.has(stored.source) && stored.firstSample < replay.floor(stored.source) &&
        (stored.isInputGap || replay.floor(stored.source) - stored.firstSample >= count)) {
      stream.uncertainFrames.insert(key);
    }
  }
  // Settled stored frames leave the ledger (and their chunks the spool once
  // uploaded), as acknowledged ones do.
  if (stream.uncertainFrames.size() != settledBefore) localRetention_->retireStoredFrames();
  return outcomeUnknown;
}

void NativeAudioFlowCoordinator::trimDiscardedBacklog(const crypto::UUID& captureEpoch) {
  if (policy_ != "DISCARD") return;
  Stream& stream = *stream_;
  CaptureRAMBuffer& buffer = capture_.buffer();
  const std::uint64_t now = nowNS_();
  bool trimmed = false;
  for (;;) {
    const std::optional<NativeAudioFrame> head = buffer.peek(captureEpoch, leaseNowNS_());
    if (!head) break;
    if (now < head->monoStartNS() || now - head->monoStartNS() < backlogTrimAgeNS) break;
    const Stream::Key key = Stream::key(head->id());
    // Mapped and dropped: the timeline keeps its continuity across the gap.
    if (!stream.mappedFrames.count(key)) {
      if (!stream.timeline) stream.timeline.emplace(false);
      stream.timeline->map(*head, originNS_);
    }
    buffer.acknowledge(head->id(), captureEpoch, leaseNowNS_());
    if (const auto pending = stream.pendingFrames.find(key);
        pending != stream.pendingFrames.end()) {
      stream.accepted.erase(pending->second);
      stream.pendingFrames.erase(pending);
    }
    stream.mappedFrames.erase(key);
    stream.uncertainFrames.erase(key);
    trimmed = true;
  }
  if (!trimmed) return;
  markInputGap();
  stream.recoveredInputGapNotice = "接続待ちで文字起こしに欠けた区間があります。録音は継続中です。";
}

void NativeAudioFlowCoordinator::monitorLiveBacklog(std::int64_t e, crypto::UUID token) {
  Stream& stream = *stream_;
  if (stream.liveBacklogTask) stream.liveBacklogTask->cancel();
  stream.liveBacklogTask.reset();
  if (policy_ != "DISCARD") return;
  stream.liveBacklogTask = scope_.spawn(liveBacklog(e, captureRun_, token));
}

Task<void> NativeAudioFlowCoordinator::liveBacklog(std::int64_t e, std::optional<crypto::UUID> run,
                                                   crypto::UUID token) {
  const CancellationToken cancellation = co_await currentCancellation();
  Stream& stream = *stream_;
  for (;;) {
    if (cancellation.isCancelled()) co_return;
    std::exception_ptr failure;
    try {
      co_await sleepNS(backlogPollNS);
      if (!current(e) || cancellation.isCancelled()) throw AudioCaptureFailure(Kind::staleEpoch);
      if (captureRun_ != run || capture_.epoch() != token) co_return;
      // A wait entered by a repeated request (no reconnect attempt) holds
      // the stream back as much as a running recording's stall does, so it
      // is measured the same way.
      const bool measured =
          state_ == CaptureFlowState::recording || state_ == CaptureFlowState::networkWait;
      if (state_ == CaptureFlowState::networkWait && stream.retryAttempt) {
        trimDiscardedBacklog(token);
      } else if (measured && !resilience_->inputRecovery) {
        const std::optional<NativeAudioFrame> oldest = capture_.buffer().peek(token, leaseNowNS_());
        const std::uint64_t now = nowNS_();
        if (oldest && now >= oldest->monoStartNS() &&
            now - oldest->monoStartNS() > backlogStallNS) {
          beginReconnect(e, true);
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (cancellation.isCancelled()) co_return;
      if (captureRun_ == run && capture_.epoch() == token) {
        fail(failure, e, std::nullopt, run, false, true);
      }
      co_return;
    }
  }
}

void NativeAudioFlowCoordinator::showDelayIfRecoveryPersists(std::int64_t e,
                                                             std::optional<crypto::UUID> run) {
  Stream& stream = *stream_;
  if (stream.recoveryNoticeTask || stream.showRecoveryDelay) return;
  stream.recoveryNoticeTask = scope_.spawn(delayNotice(e, run));
}

Task<void> NativeAudioFlowCoordinator::delayNotice(std::int64_t e,
                                                   std::optional<crypto::UUID> run) {
  const CancellationToken cancellation = co_await currentCancellation();
  Stream& stream = *stream_;
  bool slept = true;
  try {
    co_await sleepNS(delayNoticeNS);
  } catch (...) {
    // A cancelled delay drops the notice; its owner is stopping it.
    slept = false;
  }
  if (!slept || cancellation.isCancelled()) co_return;
  stream.recoveryNoticeTask.reset();
  if (current(e) && captureRun_ == run && state_ == CaptureFlowState::networkWait &&
      capture_.epoch()) {
    stream.showRecoveryDelay = true;
    stream.partial.clear();
    publish();
  }
}

void NativeAudioFlowCoordinator::clearDelayNotice() {
  Stream& stream = *stream_;
  if (stream.recoveryNoticeTask) stream.recoveryNoticeTask->cancel();
  stream.recoveryNoticeTask.reset();
  stream.showRecoveryDelay = false;
}

}  // namespace norvale
