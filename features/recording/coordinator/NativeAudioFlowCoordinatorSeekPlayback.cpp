/*
 * Plays the stored audio of one transcript row from the time the user picked. playTranscript
 * screens the request, claims the shared playback state with a fresh operation id and spawns
 * seekPlayback, which looks up a target, checks the audio header and then feeds PCM ranges to a
 * playback queue. The shared state can change while a read is awaited, so seekFence runs again
 * after each read, and a coroutine whose operation or selection was replaced ends there. Errors
 * meet in one catch and go to recordSeekFailure with the stage that had been reached.
 */
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Cancellation.h"
#include "base/async/CancellationError.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorPlaybackState.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"
#include "features/recording/rules/CapturePath.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/playback/NativeBinaryResponse.h"
#include "features/session/playback/TranscriptPlaybackFailure.h"
#include "features/session/playback/TranscriptPlaybackSelection.h"
#include "features/session/playback/TranscriptPlaybackTarget.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using CaptureKind = AudioCaptureFailure::Kind;
using PlaybackKind = TranscriptPlaybackFailure::Kind;

using recording_flow::kRangeBytes;

constexpr const char* kTargetStage = "再生位置の確認";
constexpr const char* kSeekHeaderStage = "音声形式の確認";
using recording_flow::kFetchStage;
using recording_flow::kOutputStage;
using recording_flow::kPlayStage;

}  // namespace

void NativeAudioFlowCoordinator::playTranscript(const json& payload, std::int64_t e) {
  std::optional<TranscriptPlaybackSelection> parsed;
  try {
    parsed.emplace(payload);
  } catch (const TranscriptPlaybackFailure&) {
    // A payload that does not parse is dropped before any playback state is touched.
    return;
  }
  const TranscriptPlaybackSelection& selection = *parsed;
  NativeAudioFlowCoordinatorPlaybackState& p = *playback_;
  // The same selection sent again while its target is still being looked up is absorbed, so the
  // lookup is not restarted. Once the phase is PLAYING, the same selection starts over.
  if (p.operation && p.phase == "RESOLVING" && p.selection == selection) return;
  // The recording conflict is tested before staleness, so a request that fails on both counts is
  // rejected as recordingActive.
  if (pendingCaptureControl_ || playbackRecordingBlocked()) {
    seekRejected(std::make_exception_ptr(TranscriptPlaybackFailure(PlaybackKind::recordingActive)),
                 selection);
    return;
  }
  if (!playbackAllowed(true) || !playbackRowMatches(selection)) {
    seekRejected(std::make_exception_ptr(TranscriptPlaybackFailure(PlaybackKind::stale)),
                 selection);
    return;
  }
  // The previous playback ends before the new id is stored. From then on a coroutine still holding
  // the old id fails seekFence with a CancellationError and cannot write into the new operation's
  // state.
  stopPlayback();
  const crypto::UUID operation = crypto::UUID::random();
  p.operation = operation;
  p.selection = selection;
  p.mode = "TRANSCRIPT";
  p.phase = "RESOLVING";
  p.message = "この時刻の保存音声を確認しています。";
  publish();
  p.playTask = scope_.spawn(seekPlayback(e, operation, selection));
}

// Throws when the operation may not go on, with a different type for each cause: a stale epoch or
// cancelled task, an operation or selection that was replaced, a row that no longer matches, or a
// target that ran out. An empty deadline skips the last test. The deadline is exclusive: a clock
// equal to it already counts as expired.
void NativeAudioFlowCoordinator::seekFence(std::int64_t e, const crypto::UUID& operation,
                                           const TranscriptPlaybackSelection& selection,
                                           std::optional<std::uint64_t> deadline,
                                           const CancellationToken& cancellation) const {
  if (!current(e) || cancellation.isCancelled()) throw AudioCaptureFailure(CaptureKind::staleEpoch);
  if (playback_->operation != operation) throw CancellationError();
  if (playback_->selection != selection) throw CancellationError();
  if (!playbackAllowed(false) || !playbackRowMatches(selection))
    throw TranscriptPlaybackFailure(PlaybackKind::stale);
  if (deadline && leaseNowNS_() >= *deadline)
    throw TranscriptPlaybackFailure(PlaybackKind::audioInvalidated);
}

Task<void> NativeAudioFlowCoordinator::seekPlayback(std::int64_t e, crypto::UUID operation,
                                                    TranscriptPlaybackSelection selection) {
  const CancellationToken cancellation = co_await currentCancellation();
  std::string stage = kTargetStage;
  std::exception_ptr failure;
  try {
    seekFence(e, operation, selection, std::nullopt, cancellation);
    // Stays empty when the row is gone or has no string source; the target check below is given
    // that empty value.
    std::string source;
    for (const json& row : transcript_) {
      const auto id = row.find("id");
      if (id == row.end() || !id->is_string() || *id != selection.utteranceID()) continue;
      const auto rowSource = row.find("source");
      if (rowSource != row.end() && rowSource->is_string()) source = rowSource->get<std::string>();
      break;
    }
    // The clock is read before the request goes out, so the round trip counts against the target's
    // lifetime. With 30000 ms granted and a reply that takes 400 ms, 29600 ms are left for
    // reading.
    const std::uint64_t start = leaseNowNS_();
    const std::optional<std::string> meeting = CapturePath::meeting(meetingID_);
    if (!meeting) throw AudioCaptureFailure(CaptureKind::invalidState);
    // The selection's ids passed the lower-case UUID check, so they are
    // safe in a path.
    const std::string path =
        *meeting + "/transcript/" + selection.utteranceID() + "/playback-target";
    AudioFlowAPI::Query query = {{"part_id", selection.partID()},
                                 {"part_revision", std::to_string(selection.partRevision())},
                                 {"transcript_revision", std::to_string(selection.revision())}};
    json reply;
    try {
      auto read = api_->call(path, "GET", std::nullopt, std::nullopt, std::move(query),
                             [this, e, operation, selection, cancellation] {
                               seekFence(e, operation, selection, std::nullopt, cancellation);
                             });
      reply = co_await std::move(read);
    } catch (...) {
      failure = std::current_exception();
    }
    // Only failures of this call are passed to reportTransport; a reply that arrives but fails the
    // checks below is not. The exchange leaves failure empty for the outer catch to fill.
    if (failure) {
      reportTransport(failure);
      std::rethrow_exception(std::exchange(failure, nullptr));
    }
    seekFence(e, operation, selection, std::nullopt, cancellation);
    const TranscriptPlaybackTarget target(reply, meetingID_, selection, source);
    const auto remaining = static_cast<std::uint64_t>(target.remainingMS());
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Each test guards the next: the product is formed only once it is known to fit, and the sum
    // is then compared without being formed. A negative lifetime turns into a huge unsigned value
    // in the cast and is refused by the second test.
    if (remaining == 0 || remaining > kMax / 1'000'000 || start > kMax - remaining * 1'000'000)
      throw TranscriptPlaybackFailure(PlaybackKind::responseInvalid);
    const std::uint64_t deadline = start + remaining * 1'000'000;
    seekFence(e, operation, selection, deadline, cancellation);
    playback_->assetID = target.assetID();

    const auto beforeRange = [this, e, operation, selection, deadline, cancellation] {
      seekFence(e, operation, selection, deadline, cancellation);
    };
    const std::int64_t total = target.totalBytes();
    stage = kSeekHeaderStage;
    // Range ends are inclusive, so 0 to 43 asks for 44 bytes. The header is checked before a queue
    // is made, so audio of the wrong format opens no output.
    auto headerRead =
        api_->transcriptAudioRange(target.assetID(), target.targetToken(), 0, 43, beforeRange);
    const NativeBinaryResponse header = co_await std::move(headerRead);
    seekFence(e, operation, selection, deadline, cancellation);
    target.validateHeader(header.validateTranscriptRange(0, 43, total));

    stage = kOutputStage;
    if (!playback_->makeQueue) throw AudioCaptureFailure(CaptureKind::deviceUnavailable);
    std::unique_ptr<AudioPlaybackQueue> made = playback_->makeQueue();
    // The new queue stays in a local until this check passes, so an operation that has been
    // replaced cannot overwrite its successor's player.
    seekFence(e, operation, selection, deadline, cancellation);
    playback_->player = std::move(made);
    AudioPlaybackQueue* queue = playback_->player.get();
    playback_->phase = "PLAYING";
    playback_->message = "選択した発言の時刻から再生しています。";
    publish();

    std::int64_t next = target.firstPCMByte();
    while (next < total) {
      // Holds back the next read while two or more buffers wait, which bounds the audio kept in
      // memory and stops a long recording from being fetched all at once.
      if (queue->pendingBuffers() >= 2) {
        seekFence(e, operation, selection, deadline, cancellation);
        co_await waitPlaybackPoll();
        continue;
      }
      seekFence(e, operation, selection, deadline, cancellation);
      if (queue->interrupted()) throw TranscriptPlaybackFailure(PlaybackKind::outputUnavailable);
      stage = kFetchStage;
      // The end is inclusive too and is cut to the last byte. If kRangeBytes were 1000, a
      // 1500-byte file starting at byte 44 would be read as 44 to 1043 and then 1044 to 1499.
      const std::int64_t last = std::min(total - 1, next + kRangeBytes - 1);
      auto rangeRead = api_->transcriptAudioRange(target.assetID(), target.targetToken(), next,
                                                  last, beforeRange);
      const NativeBinaryResponse range = co_await std::move(rangeRead);
      seekFence(e, operation, selection, deadline, cancellation);
      const std::string bytes = range.validateTranscriptRange(next, last, total);
      // An odd count cannot be made of whole two-byte samples, so it is refused before it reaches
      // the queue.
      if (bytes.size() % 2 != 0) throw TranscriptPlaybackFailure(PlaybackKind::responseInvalid);
      stage = kPlayStage;
      seekFence(e, operation, selection, deadline, cancellation);
      queue->enqueue(bytes);
      queue->start();
      next = last + 1;
    }
    // Every byte is here: the target's lifetime only authorised reading
    // them, so running out while the last chunks play ends nothing.
    for (;;) {
      // Emptiness is tested before interruption, so an interruption that comes after the last
      // buffer has played does not turn a finished playback into a failure. The fence stands
      // before stopPlayback because a replaced operation must not stop its successor.
      if (queue->pendingBuffers() <= 0) {
        seekFence(e, operation, selection, std::nullopt, cancellation);
        stopPlayback();
        co_return;
      }
      seekFence(e, operation, selection, std::nullopt, cancellation);
      if (queue->interrupted()) throw TranscriptPlaybackFailure(PlaybackKind::outputUnavailable);
      co_await waitPlaybackPoll();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached only through the catch, since a normal end returns from the loop above.
  recordSeekFailure(failure, e, operation, selection, stage);
}

}  // namespace norvale
