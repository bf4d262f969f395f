/*
 * Lists a meeting's recorded audio for the panel and plays a chosen recording by fetching it in
 * byte ranges. refreshAssets turns the service's reply into rows; play accepts an id only when
 * such a row is marked playable, then fills the shared playback state and spawns assetPlayback.
 * That coroutine reads a 44-byte header, keeps a short queue supplied until the data ends, and
 * waits for the queue to run dry. Epoch, operation id and asset id travel with the task and go to
 * playbackFence around the waits, because a stop or a newer playback may have replaced the shared
 * state meanwhile.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/async/CancellationError.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorPlaybackState.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/transcripts/ContentRange.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using CaptureKind = AudioCaptureFailure::Kind;

// Bounds both loops in refreshAssets: entries past the first 1000 yield neither a row nor a
// session id.
constexpr std::size_t kMaximumAssets = 1000;
using recording_flow::kRangeBytes;
// How often a playback looks at its queue. A queue holds two ranges of five
// seconds, so the next range is still fetched seconds before it is needed;
// looking more often only wakes the main thread for nothing.
constexpr std::uint64_t kPollNS = 250'000'000;

constexpr const char* kAssetHeaderStage = "形式の取得";
using recording_flow::kFetchStage;
using recording_flow::kOutputStage;
using recording_flow::kPlayStage;

// A null pointer (the member is absent) and a value that is not a string both compare as unequal,
// so callers can pass the result of member() directly.
bool stringEquals(const json* value, const std::string& expected) {
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// Starts from the highest byte and shifts downwards: 00 7D 00 00 gives 0x00007D00, which is 32000.
// The cast to unsigned keeps a byte of 0x80 or more from being sign-extended over the others. The
// caller must have checked that four bytes exist at `at`.
std::uint32_t littleEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// The reply is the range asked for, or its beginning, of a file of
// `fileBytes`: a reply for other bytes or another file would be played as if
// it followed on, so it is never taken.
void requireRange(const AudioFlowAPI::AudioBytes& reply, std::int64_t first, std::int64_t last,
                  std::int64_t fileBytes) {
  const std::optional<ContentRange> range =
      reply.contentRange ? ContentRange::parse(*reply.contentRange) : std::nullopt;
  // A short reply passes if it is consistent: when bytes 44 to 1043 were asked for, a range of
  // 44-643 with a 600-byte body is accepted. The same range with 599 bytes, a start at 46 or
  // another total is refused.
  if (!range || range->first != first || range->last > last || range->total != fileBytes ||
      range->last - range->first + 1 != static_cast<std::int64_t>(reply.body.size()))
    throw AudioCaptureFailure(CaptureKind::invalidPCM);
}

}  // namespace

Task<void> NativeAudioFlowCoordinator::refreshAssets(std::int64_t e) {
  // Emptied before the request, so a failed read leaves no sessions from an earlier reply. The
  // rows are replaced only near the end and therefore survive such a failure, which
  // refreshAssetsKeepingRows relies on.
  playback_->recognizedLegacySessions.clear();
  const std::optional<std::string> meeting = CapturePath::meeting(meetingID_);
  if (!meeting) throw AudioCaptureFailure(CaptureKind::invalidState);
  auto read = request(*meeting + "/audio-assets", "GET", std::nullopt, std::nullopt,
                      AudioFlowAPI::Query{}, e);
  const json reply = co_await std::move(read);

  const json* listed = member(reply, "assets");
  const json empty = json::array();
  const json& entries = listed && listed->is_array() ? *listed : empty;
  const std::size_t count = std::min(entries.size(), kMaximumAssets);
  // Session ids are taken only from a reply that names this meeting; otherwise the set stays
  // empty. The rows below do not depend on this check.
  if (stringEquals(member(reply, "meeting_id"), meetingID_)) {
    std::set<std::string> sessions;
    for (std::size_t i = 0; i < count; ++i) {
      const json* session = member(entries[i], "session_id");
      if (!session || !session->is_string()) continue;
      if (const auto id = crypto::UUID::parse(session->get_ref<const std::string&>()))
        sessions.insert(id->lowercaseString());
    }
    playback_->recognizedLegacySessions = std::move(sessions);
  }
  const json* canPlayAll = member(reply, "can_play");
  // A missing or non-boolean can_play counts as false, and then no row is playable whatever its
  // own status says.
  const bool playable = canPlayAll && canPlayAll->is_boolean() && canPlayAll->get<bool>();
  std::vector<json> rows;
  for (std::size_t i = 0; i < count; ++i) {
    const json& entry = entries[i];
    const json* id = member(entry, "id");
    if (!id || !id->is_string()) continue;
    const auto uuid = crypto::UUID::parse(id->get_ref<const std::string&>());
    if (!uuid) continue;
    const json* retention = member(entry, "retention_until");
    // Ids are stored in lowercase UUID form, and play compares them as exact strings. A source
    // other than MIC gets the meeting audio label, and a missing expiry becomes an empty string.
    rows.push_back(
        json{{"id", uuid->lowercaseString()},
             {"label", stringEquals(member(entry, "source"), "MIC") ? "マイク" : "会議音声"},
             {"expiresAt", retention && retention->is_string() ? *retention : json("")},
             {"canPlay", playable && stringEquals(member(entry, "status"), "AVAILABLE")}});
  }
  playback_->assets = std::move(rows);
  // The new list may have dropped the recording now playing or made it unplayable; playback ends
  // in both cases.
  if (const std::optional<std::string> playing = playback_->playingID) {
    const bool offered = std::any_of(
        playback_->assets.begin(), playback_->assets.end(),
        [&](const json& row) { return row.at("id") == *playing && row.at("canPlay") == true; });
    if (!offered) stopPlayback();
  }
}

// Lets a stale epoch and a cancellation through, since they mean the caller's own work is over.
// Other failures are logged and the previous rows stay on the panel.
Task<void> NativeAudioFlowCoordinator::refreshAssetsKeepingRows(std::int64_t e) {
  try {
    co_await refreshAssets(e);
  } catch (const AudioCaptureFailure& failure) {
    if (failure.kind() == CaptureKind::staleEpoch) throw;
    log::warning(log::Domain::recording, "the recorded assets could not be read");
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    log::warning(log::Domain::recording, "the recorded assets could not be read");
  }
}

// Refusals set a status and publish without touching a playback already in progress. Once
// accepted, the old playback is stopped before the state is filled, so that the stop cannot wipe
// the new values.
void NativeAudioFlowCoordinator::play(const json& payload, std::int64_t e) {
  if (pendingCaptureControl_ || playbackRecordingBlocked()) {
    status_ =
        "録音を一時停止してから音声を再生してください。（確認コード: PLAYBACK_PAUSE_REQUIRED）";
    publish();
    return;
  }
  const json* asset = member(payload, "assetId");
  const bool listed =
      asset && asset->is_string() &&
      std::any_of(playback_->assets.begin(), playback_->assets.end(), [&](const json& row) {
        return row.at("id") == *asset && row.at("canPlay") == true;
      });
  if (!listed) {
    status_ =
        "選択した音声を再生できません。状態を更新して音声を選び直してください。（確認コード: "
        "PLAYBACK_ASSET_UNAVAILABLE）";
    publish();
    return;
  }
  const std::string id = asset->get<std::string>();
  stopPlayback();
  NativeAudioFlowCoordinatorPlaybackState& p = *playback_;
  // A fresh id for this playback lets the fence tell two playbacks of the same asset apart, which
  // the asset id alone could not do.
  const crypto::UUID operation = crypto::UUID::random();
  p.operation = operation;
  p.playingID = id;
  p.assetID = id;
  p.mode = "ASSET";
  p.phase = "PLAYING";
  p.message = "音声を読み込んでいます。";
  publish();
  p.playTask = scope_.spawn(assetPlayback(e, operation, id));
}

Task<void> NativeAudioFlowCoordinator::waitPlaybackPoll() {
  co_await sleepNS(kPollNS);
}

// Keeps `stage` up to date as it goes, so that a failure caught at the end is reported with the
// step it happened in.
Task<void> NativeAudioFlowCoordinator::assetPlayback(std::int64_t e, crypto::UUID operation,
                                                     std::string asset) {
  const CancellationToken cancellation = co_await currentCancellation();
  std::string stage = kAssetHeaderStage;
  std::exception_ptr failure;
  try {
    playbackFence(e, operation, asset, cancellation);
    const std::string path = "/v1/audio/" + asset;
    // Handed to audioData so that the fence can also run just before a request goes out, not just
    // before and after the call here.
    const auto beforeDispatch = [this, e, operation, asset, cancellation] {
      playbackFence(e, operation, asset, cancellation);
    };
    auto headerRead = api_->audioData(path, {{"Range", "bytes=0-43"}}, beforeDispatch);
    const AudioFlowAPI::AudioBytes header = co_await std::move(headerRead);
    playbackFence(e, operation, asset, cancellation);
    // Accepts one fixed layout: the data chunk's name at offset 36, its size at 40 and the audio
    // from 44. A file with further chunks ahead of the data is refused.
    if (header.status != 206 || header.body.size() != 44 ||
        header.body.compare(0, 4, "RIFF") != 0 || header.body.compare(8, 4, "WAVE") != 0 ||
        header.body.compare(36, 4, "data") != 0)
      throw AudioCaptureFailure(CaptureKind::invalidPCM);
    const std::uint32_t dataSize = littleEndian32(header.body, 40);
    // An odd size would end in half of a two-byte unit; the ranges below are held to even lengths
    // as well.
    if (dataSize == 0 || dataSize % 2 != 0) throw AudioCaptureFailure(CaptureKind::invalidPCM);
    // Widened to 64 bits before adding, so a size near the 32-bit limit does not wrap. With 32000
    // data bytes the file has 32044 and its last byte is number 32043.
    const std::int64_t fileBytes = 44 + static_cast<std::int64_t>(dataSize);
    requireRange(header, 0, 43, fileBytes);

    stage = kOutputStage;
    if (!playback_->makeQueue) throw AudioCaptureFailure(CaptureKind::deviceUnavailable);
    playback_->player = playback_->makeQueue();
    AudioPlaybackQueue* queue = playback_->player.get();

    const std::int64_t lastByte = 43 + static_cast<std::int64_t>(dataSize);
    std::int64_t next = 44;
    bool stalled = false;
    while (!cancellation.isCancelled()) {
      // Holds back while two buffers are pending, which limits how far fetching runs ahead of the
      // sound.
      for (;;) {
        const std::int64_t pending = queue->pendingBuffers();
        playbackFence(e, operation, asset, cancellation);
        if (pending < 2) break;
        co_await waitPlaybackPoll();
        playbackFence(e, operation, asset, cancellation);
      }
      if (queue->interrupted()) throw AudioCaptureFailure(CaptureKind::deviceUnavailable);
      stage = kFetchStage;
      // Range ends are inclusive, hence the minus one; the last request is cut off at the end of
      // the file.
      const std::int64_t last = std::min(lastByte, next + kRangeBytes - 1);
      auto rangeRead = api_->audioData(
          path, {{"Range", "bytes=" + std::to_string(next) + "-" + std::to_string(last)}},
          beforeDispatch);
      const AudioFlowAPI::AudioBytes range = co_await std::move(rangeRead);
      playbackFence(e, operation, asset, cancellation);
      if (range.status != 206 || range.body.empty() ||
          range.body.size() > static_cast<std::size_t>(kRangeBytes) || range.body.size() % 2 != 0)
        throw AudioCaptureFailure(CaptureKind::invalidPCM);
      requireRange(range, next, last, fileBytes);
      // An empty queue is normal before the first chunk. Later it means the sound ran out while
      // this range was being fetched.
      if (next > 44 && queue->pendingBuffers() == 0) {
        status_ = "通信待ちで音声再生が一時的に途切れました。";
        publish();
        stalled = true;
        playbackFence(e, operation, asset, cancellation);
      }
      stage = kPlayStage;
      queue->enqueue(range.body);
      queue->start();
      // The loading line stays only until the sound starts: from the first
      // chunk on it says the audio plays.
      if (next == 44) {
        playback_->message = "音声を再生しています。";
        publish();
      }
      // Advances by the bytes received, not by those asked for, so a shortened reply is followed
      // by a request for the remainder.
      next += static_cast<std::int64_t>(range.body.size());
      if (next >= static_cast<std::int64_t>(dataSize) + 44) break;
    }
    // The final range is queued but not yet heard; stopping now would cut off the end of the
    // recording.
    for (;;) {
      const std::int64_t pending = queue->pendingBuffers();
      playbackFence(e, operation, asset, cancellation);
      if (queue->interrupted()) throw AudioCaptureFailure(CaptureKind::deviceUnavailable);
      if (pending <= 0) break;
      co_await waitPlaybackPoll();
      playbackFence(e, operation, asset, cancellation);
    }
    // After a stall the notice about the interruption is left standing instead of being replaced
    // by the completion line.
    if (!stalled) status_ = "音声の再生が完了しました。";
    stopPlayback();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancelled playback ends silently, since whoever cancelled it has already decided what the
  // panel shows.
  if (!cancellation.isCancelled()) playbackFailed(failure, e, operation, asset, stage);
}

}  // namespace norvale
