#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/CaptureInputRecovery.h"
#include "features/recording/coordinator/LocalRetention.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/StreamReconnect.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "features/recording/stream/StreamCheckpoint.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;
using Stream = NativeAudioFlowCoordinatorStreamState;

constexpr std::uint64_t backlogTrimAgeNS = 3'000'000'001;
constexpr std::uint64_t backlogPollNS = 250'000'000;
constexpr std::uint64_t backlogStallNS = 10'000'000'000;
constexpr std::uint64_t delayNoticeNS = 3'000'000'000;

}  // namespace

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
  if (policy_ != AudioRetentionPolicy::discard) return;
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
  if (policy_ != AudioRetentionPolicy::discard) return;
  stream.liveBacklogTask = scope_.spawn(liveBacklog(e, captureRun_, token));
}

Task<void> NativeAudioFlowCoordinator::liveBacklog(std::int64_t e, std::optional<crypto::UUID> run,
                                                   crypto::UUID token) {
  const CancellationToken cancellation = co_await currentCancellation();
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
      if (state_ == CaptureFlowState::networkWait && reconnect_->pending()) {
        trimDiscardedBacklog(token);
      } else if (measured && !inputRecovery_->pending()) {
        const std::optional<NativeAudioFrame> oldest = capture_.buffer().peek(token, leaseNowNS_());
        const std::uint64_t now = nowNS_();
        if (oldest && now >= oldest->monoStartNS() &&
            now - oldest->monoStartNS() > backlogStallNS) {
          reconnect_->begin(e, true);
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
