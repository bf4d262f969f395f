#include "features/recording/coordinator/LocalRetention.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/async/Cancellation.h"
#include "base/async/Sleep.h"
#include "base/async/WakeSignal.h"
#include "base/log/Log.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/LocalRetentionHost.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/RetainedChunkMetadata.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;
using Stream = NativeAudioFlowCoordinatorStreamState;

constexpr std::int64_t passFrames = 40;

}  // namespace

LocalRetention::LocalRetention(Environment environment,
                               NativeAudioFlowCoordinatorRetentionState& state,
                               NativeAudioFlowCoordinatorStreamState& stream,
                               LocalRetentionHost& host, TaskScope& scope)
    : capture_(*environment.capture), state_(state), stream_(stream), host_(host), scope_(scope) {}

bool LocalRetention::retainingLocally() const {
  return state_.spool && !state_.localRetentionUnavailable;
}

void LocalRetention::beginRetention(std::int64_t e) {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  if (r.retentionTask) r.retentionTask->cancel();
  r.retentionTask.reset();
  if (!r.spool) return;
  const std::optional<crypto::UUID> captureEpoch = capture_.epoch();
  if (!captureEpoch) return;
  r.retentionTask = scope_.spawn(retention(e, *captureEpoch, host_.captureRun()));
  watchCaptureBuffer();
}

void LocalRetention::watchCaptureBuffer() {
  std::function<void()> drain = stream_.drainWake->anyThreadNotifier();
  if (!state_.retentionTask) {
    capture_.buffer().setOnChange(std::move(drain));
    return;
  }
  capture_.buffer().setOnChange(
      [drain = std::move(drain), retain = state_.retentionWake->anyThreadNotifier()] {
        drain();
        retain();
      });
}

Task<void> LocalRetention::awaitRetentionWork() {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  const std::optional<std::uint64_t> due =
      r.batches ? r.batches->nextDueNS(host_.nowNS()) : std::optional<std::uint64_t>();
  // One alarm for the oldest open batch: it is set again only when that
  // batch changes, not on every frame.
  if (due != r.retentionAlarmDueNS) {
    if (r.retentionAlarm) r.retentionAlarm->cancel();
    r.retentionAlarm.reset();
    r.retentionAlarmDueNS = due;
    if (due) {
      const std::uint64_t now = host_.nowNS();
      r.retentionAlarm = scope_.spawn(retentionAlarm(*due > now ? *due - now : 0));
    }
  }
  co_await r.retentionWake->wait();
}

Task<void> LocalRetention::retentionAlarm(std::uint64_t delayNS) {
  co_await host_.sleepNS(delayNS);
  state_.retentionAlarmDueNS.reset();
  state_.retentionWake->notify();
}

Task<void> LocalRetention::retention(std::int64_t e, crypto::UUID captureEpoch,
                                     std::optional<crypto::UUID> run) {
  const CancellationToken cancellation = co_await currentCancellation();
  const auto moved = [&] { return capture_.epoch() != captureEpoch || host_.captureRun() != run; };
  std::exception_ptr failure;
  try {
    for (;;) {
      if (cancellation.isCancelled()) co_return;
      if (moved()) co_return;
      if (!host_.current(e) || cancellation.isCancelled())
        throw AudioCaptureFailure(Kind::staleEpoch);
      ++state_.retentionTurns;
      const std::size_t stored = state_.storedFrames.size();
      const std::size_t uncertain = stream_.uncertainFrames.size();
      // Frames stored or settled here are the drain's to send or release.
      const std::int64_t taken = retainBufferedAudio(false);
      if (taken > 0 || state_.storedFrames.size() != stored ||
          stream_.uncertainFrames.size() != uncertain) {
        stream_.drainWake->notify();
      }
      // A full pass may have left frames behind it: another pass, after
      // whatever else is waiting on the main thread.
      if (taken >= passFrames) {
        co_await yieldNow();
        continue;
      }
      co_await awaitRetentionWork();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (cancellation.isCancelled() || moved()) co_return;
  if (deferLocalRetention(failure)) co_return;
  host_.retentionFailed(failure, e, run);
}

std::int64_t LocalRetention::retainBufferedAudio(bool force) {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  Stream& stream = stream_;
  if (!r.spool || !r.batches || r.localRetentionUnavailable) return 0;
  const std::optional<crypto::UUID> captureEpoch = capture_.epoch();
  if (!captureEpoch) return 0;
  CaptureRAMBuffer& buffer = capture_.buffer();
  const std::vector<NativeAudioFrame> batch =
      buffer.peekBatch(*captureEpoch, host_.leaseNowNS(), passFrames,
                       static_cast<std::int64_t>(r.retainedQueued.size()));
  const std::int64_t generation = host_.captureGeneration();
  if (generation < 0) throw AudioCaptureFailure(Kind::invalidState);

  for (const NativeAudioFrame& frame : batch) {
    const Stream::Key key = Stream::key(frame.id());
    auto mapped = stream.mappedFrames.find(key);
    if (mapped == stream.mappedFrames.end()) {
      if (!stream.timeline) stream.timeline.emplace(false);
      mapped =
          stream.mappedFrames.emplace(key, stream.timeline->map(frame, host_.originNS())).first;
    }
    const NativeAudioFrame& onTimeline = mapped->second;
    // Audio below the relay's replay floor was never confirmed as heard:
    // stored, but not offered to the stream again.
    const std::uint64_t floor = stream.relayReplayFloor.floor(onTimeline.source());
    if (stream.relayReplayFloor.has(onTimeline.source()) &&
        onTimeline.sourceFirstSample() < floor &&
        (onTimeline.isInputGap() ||
         floor - onTimeline.sourceFirstSample() >= onTimeline.sampleCount())) {
      stream.uncertainFrames.insert(key);
    }
    if (r.retainedQueued.count(key)) continue;
    r.retainedQueued.insert(key);
    for (const RetentionBatches::Stored& stored : r.batches->retain(onTimeline, generation)) {
      recordStoredChunk(stored);
    }
  }
  for (const RetentionBatches::Stored& stored : r.batches->flushDue(host_.nowNS(), force)) {
    recordStoredChunk(stored);
  }

  // Spooled frames leave the RAM buffer oldest first; a head still waiting
  // in an open batch holds back everything behind it.
  for (;;) {
    const std::optional<NativeAudioFrame> head = buffer.peek(*captureEpoch, host_.leaseNowNS());
    if (!head) break;
    const Stream::Key key = Stream::key(head->id());
    if (!r.spooledFrames.count(key)) break;
    buffer.acknowledge(head->id(), *captureEpoch, host_.leaseNowNS());
    r.spooledFrames.erase(key);
    r.retainedQueued.erase(key);
    const auto pending = stream.pendingFrames.find(key);
    if (pending != stream.pendingFrames.end() && stream.accepted.count(pending->second))
      stream.releasePending(pending);
    if (!stream.pendingFrames.count(key)) stream.mappedFrames.erase(key);
    if (!r.storedFrameIDs.count(key)) stream.uncertainFrames.erase(key);
  }
  return static_cast<std::int64_t>(batch.size());
}

void LocalRetention::flushBatch(AudioSource source) {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  if (!r.spool || !r.batches) return;
  if (std::optional<RetentionBatches::Stored> stored = r.batches->flush(source)) {
    recordStoredChunk(*stored);
    // Its frames may now leave the RAM buffer.
    r.retentionWake->notify();
  }
}

void LocalRetention::recordStoredChunk(const RetentionBatches::Stored& stored) {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  r.spooledChunks.insert(stored.sequence);
  r.uploaderWake->notify();
  if (!stored.records.empty()) {
    for (const StoredAudioFrame& record : stored.records) {
      r.storedFrames.push_back(record);
      r.storedFrameIDs.insert(Stream::key(record.id));
    }
    r.storedFrameCounts[stored.sequence] = static_cast<std::int64_t>(stored.records.size());
  }
  for (const crypto::UUID& id : stored.ids) r.spooledFrames.insert(Stream::key(id));
}

void LocalRetention::retireStoredFrames() {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  Stream& stream = stream_;
  std::vector<std::uint64_t> emptied;
  std::vector<StoredAudioFrame> kept;
  kept.reserve(r.storedFrames.size());
  for (const StoredAudioFrame& record : r.storedFrames) {
    const Stream::Key key = Stream::key(record.id);
    const auto pending = stream.pendingFrames.find(key);
    const bool accepted =
        pending != stream.pendingFrames.end() && stream.accepted.count(pending->second);
    if (!stream.uncertainFrames.count(key) && !accepted) {
      kept.push_back(record);
      continue;
    }
    if (!r.spooledFrames.count(key)) {
      // The RAM buffer let the frame go already: nothing else settles it.
      if (pending != stream.pendingFrames.end()) stream.releasePending(pending);
      stream.mappedFrames.erase(key);
      stream.uncertainFrames.erase(key);
    }
    r.storedFrameIDs.erase(key);
    const auto count = r.storedFrameCounts.find(record.sequence);
    if (count != r.storedFrameCounts.end()) {
      if (count->second <= 1) {
        r.storedFrameCounts.erase(count);
        emptied.push_back(record.sequence);
      } else {
        --count->second;
      }
    }
  }
  r.storedFrames = std::move(kept);
  for (const std::uint64_t sequence : emptied) {
    if (r.replayCache && r.replayCache->first == sequence) r.replayCache.reset();
    host_.cleanUploadedChunk(sequence);
  }
}

bool LocalRetention::deferLocalRetention(const std::exception_ptr& error) {
  const std::optional<Kind> kind = AudioCaptureFailure::kindOf(error);
  if (kind != Kind::spoolFailure && kind != Kind::spoolCapacity) return false;
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  r.localRetentionUnavailable = true;
  if (r.batches) r.batches->dropAll();
  const bool capacity = kind == Kind::spoolCapacity;
  host_.setStatus(std::string(capacity ? "端末の未送信音声が保存上限に達しました。"
                                       : "端末への音声保存を完了できませんでした。") +
                  "録音と文字起こしは継続しています。これ以降は音声を保存できない場合があります。"
                  "（確認コード: recording." +
                  (capacity ? "spoolCapacity" : "spoolFailure") + "）");
  log::caught(log::Domain::recording, "local retention given up", error);
  host_.publish();
  return true;
}

NativeAudioFrame LocalRetention::readStoredFrame(const StoredAudioFrame& stored) {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  if (!r.spool) throw AudioCaptureFailure(Kind::invalidState);
  if (!r.replayCache || r.replayCache->first != stored.sequence) {
    auto [metadata, pcm] = r.spool->read(stored.sequence);
    if (metadata.source != stored.source || !(metadata.segmentID == stored.segmentID)) {
      throw AudioCaptureFailure(Kind::invalidReceipt);
    }
    r.replayCache.emplace(stored.sequence, std::move(pcm));
  }
  const std::vector<std::uint8_t>& pcm = r.replayCache->second;
  if (stored.byteOffset < 0 || stored.sampleCount < 0) {
    throw AudioCaptureFailure(Kind::invalidReceipt);
  }
  const std::uint64_t begin = static_cast<std::uint64_t>(stored.byteOffset);
  const std::uint64_t length = static_cast<std::uint64_t>(stored.sampleCount) * 2;
  if (begin > pcm.size() || length > pcm.size() - begin) {
    throw AudioCaptureFailure(Kind::invalidReceipt);
  }
  return NativeAudioFrame(stored.id, stored.epoch, stored.source, stored.segmentID,
                          stored.firstSample, stored.monoStartNS,
                          PCMBytes::copy(std::span<const std::uint8_t>(pcm.data() + begin, length)),
                          stored.isInputGap);
}

Task<void> LocalRetention::retainRemainingAudio(std::int64_t e,
                                                const CancellationToken& cancellation) {
  co_await retainAllBufferedAudio([this, e, &cancellation] { host_.fence(e, cancellation); });
}

Task<void> LocalRetention::retainAllBufferedAudio(std::function<void()> check) {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  if (r.retentionTask) r.retentionTask->cancel();
  r.retentionTask.reset();
  for (;;) {
    std::int64_t queued = 0;
    std::exception_ptr failure;
    try {
      queued = retainBufferedAudio(true);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure && !deferLocalRetention(failure)) std::rethrow_exception(failure);
    if (queued <= 0) co_return;
    co_await yieldNow();
    check();
  }
}

void LocalRetention::retainBeforeCaptureEnds() {
  NativeAudioFlowCoordinatorRetentionState& r = state_;
  if (!retainingLocally()) return;
  if (r.retentionTask) r.retentionTask->cancel();
  r.retentionTask.reset();
  // No yielding: the run ends as soon as this returns. What the spool
  // refuses only ends local retention; the run's end is handled as usual.
  for (;;) {
    std::int64_t queued = 0;
    try {
      queued = retainBufferedAudio(true);
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      if (!deferLocalRetention(failure)) {
        log::caught(log::Domain::recording, "storing buffered audio as the capture ends", failure);
      }
      return;
    }
    if (queued <= 0) return;
  }
}

bool LocalRetention::storedFramesPending() const {
  return !state_.storedFrames.empty();
}

std::string LocalRetention::spoolStatusSuffix() const {
  std::string suffix;
  if (state_.uploadDeferred) suffix += "保存音声の送信は保留されています。";
  if (state_.localRetentionUnavailable) suffix += "端末への音声保存は一部未完了です。";
  return suffix;
}

}  // namespace norvale
