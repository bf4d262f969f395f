/*
 * Plays retained recordings for the panel, either a whole listed asset or the recording from a
 * transcript utterance on. A start checks the request, halts what ran before, stores a fresh
 * random operation ID in the shared state and spawns a coroutine that fetches byte ranges into an
 * output queue. The coroutines compare that ID, the epoch and their selection or asset with the
 * state through a fence, which throws once the playback is superseded. Failures end in one handler
 * per mode, which drops those of a superseded playback. The asset refresh supplies the rows a
 * start accepts and stops a playing asset no longer offered.
 */
#include "features/recording/coordinator/RecordingPlayback.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Cancellation.h"
#include "base/async/CancellationError.h"
#include "base/async/TaskScope.h"
#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"
#include "features/recording/coordinator/RecordingPlaybackHost.h"
#include "features/recording/rules/AudioFlowAPI.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/FailureStage.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/transcripts/ContentRange.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/playback/NativeBinaryResponse.h"
#include "features/session/playback/TranscriptPlaybackFailure.h"
#include "features/session/playback/TranscriptPlaybackSelection.h"
#include "features/session/playback/TranscriptPlaybackTarget.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/AudioPlaybackQueue.h"
#include "platform/net/TransportError.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using CaptureKind = AudioCaptureFailure::Kind;
using PlaybackKind = TranscriptPlaybackFailure::Kind;

using recording_flow::kFetchStage;
using recording_flow::kOutputStage;
using recording_flow::kPlayStage;
using recording_flow::kRangeBytes;

// Entries of a listing past this count are ignored, for the rows and for the recognized sessions
// alike.
constexpr std::size_t kMaximumAssets = 1000;
// How often a playback looks at its queue. A queue holds two ranges of five
// seconds, so the next range is still fetched seconds before it is needed;
// looking more often only wakes the main thread for nothing.
constexpr std::uint64_t kPollNS = 250'000'000;

// The coroutines keep the name of the current step in `stage`, and the failure text shows it. It
// must be set before the step it names, or a failure is put down to the step before.
constexpr const char* kSeekStartStage = "開始条件の確認";
constexpr const char* kTargetStage = "再生位置の確認";
constexpr const char* kSeekHeaderStage = "音声形式の確認";
constexpr const char* kAssetHeaderStage = "形式の取得";

// The asset-mode sentence of a failed playback, by its error.
std::string assetFailureText(const std::exception_ptr& error) {
  // A denial is tested first and gets its own advice, to refresh and choose another recording,
  // where the other sentences advise a retry.
  if (RecordingDiagnostics::authorizationDenial(error)) {
    return "この音声を再生する権限または保存期間を確認できませんでした。状態を更新して、再生できる"
           "音"
           "声を選び直してください。";
  }
  // The kind is empty for an error that is no AudioCaptureFailure; both comparisons then fail and
  // the general sentence is used.
  const std::optional<CaptureKind> kind = AudioCaptureFailure::kindOf(error);
  if (kind == CaptureKind::invalidPCM)
    return "音声の形式を確認できなかったため、再生を停止しました。状態を更新して再試行してくださ"
           "い。";
  if (kind == CaptureKind::deviceUnavailable)
    return "音声の出力先を利用できないため、再生を停止しました。システム設定の出力機器を確認して"
           "再試行してください。";
  return "音声の読み込みまたは再生に失敗しました。接続と出力機器を確認して、再生をやり直してくださ"
         "い。";
}

// Gives an empty string for other errors, so callers append it without a test.
std::string httpSuffix(const std::exception_ptr& error) {
  if (const auto* failure = exceptionAs<HTTPFailure>(error))
    return failure->safePresentationSuffix();
  return "";
}

// A missing member or one of another type counts as unequal. The type is tested first because
// get_ref throws on a mismatch.
bool stringEquals(const json* value, const std::string& expected) {
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// Reads from the highest byte down: 40 1F 00 00 gives 0, 0, 0x1F and then 0x1F40, which is 8000.
// The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the higher
// bits. The caller must make sure that four bytes exist from `at` on.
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
  // A shorter reply passes if its header and body agree: when 44-240043 is asked for, 44-120043
  // with 120000 bytes is taken. A missing or unreadable Content-Range is refused.
  if (!range || range->first != first || range->last > last || range->total != fileBytes ||
      range->last - range->first + 1 != static_cast<std::int64_t>(reply.body.size()))
    throw AudioCaptureFailure(CaptureKind::invalidPCM);
}

}  // namespace

RecordingPlayback::RecordingPlayback(Environment environment, RecordingPlaybackHost& host,
                                     TaskScope& scope)
    : api_(std::move(environment.api)),
      meetingID_(std::move(environment.meetingID)),
      host_(host),
      scope_(scope) {}

// Scans the host's current rows against its current revision on each call, so a row that changes
// or disappears during a playback is noticed at the next fence.
bool RecordingPlayback::rowMatches(const TranscriptPlaybackSelection& selection) const {
  for (const json& row : host_.transcriptRows()) {
    if (selection.matches(row, host_.transcriptPlaybackRevision())) return true;
  }
  return false;
}

// Ends whatever plays without telling the panel. With the operation cleared, the old coroutine's
// next fence throws even if the cancellation has not reached it. The asset rows and recognized
// sessions are kept. A playback that finishes also comes through here and cancels its own task, so
// it must not wait on anything afterwards.
void RecordingPlayback::halt() {
  RecordingPlaybackState& p = state_;
  p.operation.reset();
  if (p.playTask) p.playTask->cancel();
  p.playTask.reset();
  p.selection.reset();
  p.assetID.reset();
  p.phase = PlaybackPhase::idle;
  p.mode.reset();
  p.code.reset();
  p.message.clear();
  if (p.player) p.player->stop();
  p.player.reset();
  p.playingID.reset();
}

// A failed playback has no operation any more but still counts as shown, because its phase is not
// idle.
bool RecordingPlayback::shown() const {
  return state_.operation.has_value() || state_.phase != PlaybackPhase::idle;
}

void RecordingPlayback::stop() {
  halt();
  host_.publish();
}

bool RecordingPlayback::stopIfStale() {
  const RecordingPlaybackState& p = state_;
  // A whole-asset playback has no selection and a failed one no operation, so both are left alone.
  // Only a running transcript playback can become stale here.
  if (!p.selection || !p.operation) return false;
  // A start is checked with playbackPermitted(true), a playback already under way with false.
  if (host_.playbackPermitted(false) && rowMatches(*p.selection)) return false;
  stop();
  return true;
}

json RecordingPlayback::projection() const {
  const RecordingPlaybackState& p = state_;
  // Absent values are sent as null, so the set of keys stays the same in every phase. Stopping is
  // offered only while an operation exists, thus not for a failure that is merely shown.
  return {{"schemaVersion", 1},
          {"revision", host_.transcriptPlaybackRevision()},
          {"canSeek", host_.playbackPermitted(true) && host_.transcriptPlaybackRevision() > 0},
          {"phase", wireName(p.phase)},
          {"mode", p.mode ? json(wireName(*p.mode)) : json(nullptr)},
          {"selection", p.selection ? p.selection->wire() : json(nullptr)},
          {"canStop", p.operation.has_value()},
          {"message", p.message},
          {"errorCode", p.code ? json(*p.code) : json(nullptr)}};
}

std::string RecordingPlayback::failureCode(const std::exception_ptr& error) {
  if (const auto* failure = exceptionAs<TranscriptPlaybackFailure>(error))
    return std::string(failure->code());
  if (const auto* failure = exceptionAs<HTTPFailure>(error)) {
    // The service's code is used only if it is one of the known playback codes. Any other HTTP
    // failure drops to the general code at the end, as do capture kinds not named below, such as
    // staleEpoch.
    if (failure->safeCode() && TranscriptPlaybackFailure::fromRawValue(*failure->safeCode()))
      return *failure->safeCode();
  } else if (const std::optional<CaptureKind> kind = AudioCaptureFailure::kindOf(error)) {
    if (*kind == CaptureKind::invalidPCM) return "PLAYBACK_RESPONSE_INVALID";
    if (*kind == CaptureKind::deviceUnavailable) return "PLAYBACK_OUTPUT_UNAVAILABLE";
  } else if (exceptionIs<TransportError>(error)) {
    return "PLAYBACK_NETWORK_UNAVAILABLE";
  }
  return "PLAYBACK_FAILED";
}

std::string RecordingPlayback::seekFailureMessage(const std::exception_ptr& error,
                                                  const std::string& stage) {
  // The sentence is looked up through the code, not the error. A capture failure and a playback
  // failure with the same code therefore read the same, and a code without a known failure leaves
  // the sentence empty.
  const std::string code = failureCode(error);
  const auto failure = TranscriptPlaybackFailure::fromRawValue(code);
  const std::string text = failure ? std::string(failure->message()) : std::string();
  return "時刻からの再生・" + stage + ": " + text + "（確認コード: " + code + "）" +
         httpSuffix(error);
}

void RecordingPlayback::showSeekFailure(std::exception_ptr error,
                                        const TranscriptPlaybackSelection& selection,
                                        const std::string& stage) {
  // stop() clears the fields written below, so it has to come first. It also resets the stored
  // selection, so `selection` must not refer to that one. The panel gets the idle state and then
  // the failure.
  stop();
  RecordingPlaybackState& p = state_;
  p.selection = selection;
  p.mode = PlaybackMode::transcript;
  p.phase = PlaybackPhase::failed;
  p.code = failureCode(error);
  p.message = seekFailureMessage(error, stage);
  host_.publish();
}

void RecordingPlayback::recordSeekFailure(std::exception_ptr error, std::int64_t e,
                                          crypto::UUID operation,
                                          const TranscriptPlaybackSelection& selection,
                                          const std::string& stage) {
  // A fence that threw because another playback took over ends here, and the newer playback's
  // state stays untouched.
  if (!host_.onEpoch(e) || state_.operation != operation) return;
  // A flow that may no longer act is invalidated, and the failure is not shown.
  if (!host_.canAct()) {
    host_.invalidate();
    return;
  }
  showSeekFailure(error, selection, stage);
}

void RecordingPlayback::assetFence(std::int64_t e, const crypto::UUID& operation,
                                   const std::string& asset,
                                   const CancellationToken& cancellation) const {
  // An outdated epoch or a cancelled task gives staleEpoch; a playback replaced within the same
  // epoch gives CancellationError.
  if (!host_.current(e) || cancellation.isCancelled())
    throw AudioCaptureFailure(CaptureKind::staleEpoch);
  if (state_.operation != operation) throw CancellationError();
  if (state_.assetID != asset) throw CancellationError();
}

void RecordingPlayback::assetFailed(std::exception_ptr error, std::int64_t e,
                                    crypto::UUID operation, const std::string& asset,
                                    const std::string& stage) {
  RecordingPlaybackState& p = state_;
  if (!host_.onEpoch(e) || p.operation != operation || p.assetID != asset) return;
  if (!host_.canAct()) {
    host_.invalidate();
    return;
  }
  // Saved before stop() clears them, so the failure can still be shown for what was playing.
  const std::optional<TranscriptPlaybackSelection> selection = p.selection;
  const PlaybackMode mode = p.mode.value_or(PlaybackMode::asset);
  stop();
  p.selection = selection;
  p.mode = mode;
  p.phase = PlaybackPhase::failed;
  p.code = failureCode(error);
  if (mode == PlaybackMode::transcript) {
    p.message = seekFailureMessage(error, stage);
    host_.publish();
    return;
  }
  if (RecordingDiagnostics::authorizationDenial(error)) {
    for (json& row : p.assets) {
      const auto id = row.find("id");
      // (placeholder)
      if (id != row.end() && id->is_string() && id->get_ref<const std::string&>() == asset)
        row["canPlay"] = false;
    }
  }
  const std::string line = assetFailureText(error) + "（確認コード: " +
                           RecordingDiagnostics::diagnostic(error, FailureStage::playback) +
                           "、段階: " + stage + "）" + httpSuffix(error);
  // An asset failure goes to the flow's status line as well as the playback message; a transcript
  // failure above sets only the message.
  host_.setStatus(line);
  p.message = line;
  host_.publish();
}

void RecordingPlayback::playTranscript(const json& payload, std::int64_t e) {
  std::optional<TranscriptPlaybackSelection> parsed;
  try {
    parsed.emplace(payload);
  } catch (const TranscriptPlaybackFailure&) {
    // A payload that does not parse is dropped, and a playback already running goes on.
    return;
  }
  const TranscriptPlaybackSelection& selection = *parsed;
  RecordingPlaybackState& p = state_;
  // Repeating the choice while its audio is still being looked up changes nothing. Once it plays,
  // the same choice starts again from its time.
  if (p.operation && p.phase == PlaybackPhase::resolving && p.selection == selection) return;
  if (host_.recordingHoldsPlayback()) {
    // This goes through stop(), so a refused start also ends the playback that was running.
    showSeekFailure(
        std::make_exception_ptr(TranscriptPlaybackFailure(PlaybackKind::recordingActive)),
        selection, kSeekStartStage);
    return;
  }
  if (!host_.playbackPermitted(true) || !rowMatches(selection)) {
    showSeekFailure(std::make_exception_ptr(TranscriptPlaybackFailure(PlaybackKind::stale)),
                    selection, kSeekStartStage);
    return;
  }
  stop();
  const crypto::UUID operation = crypto::UUID::random();
  // The operation and selection must be in the state before the coroutine runs, since its first
  // fence compares them. They are set after stop(), which would clear them.
  p.operation = operation;
  p.selection = selection;
  p.mode = PlaybackMode::transcript;
  p.phase = PlaybackPhase::resolving;
  p.message = "この時刻の保存音声を確認しています。";
  host_.publish();
  p.playTask = scope_.spawn(seekPlayback(e, operation, selection));
}

void RecordingPlayback::seekFence(std::int64_t e, const crypto::UUID& operation,
                                  const TranscriptPlaybackSelection& selection,
                                  std::optional<std::uint64_t> deadline,
                                  const CancellationToken& cancellation) const {
  if (!host_.current(e) || cancellation.isCancelled())
    throw AudioCaptureFailure(CaptureKind::staleEpoch);
  if (state_.operation != operation) throw CancellationError();
  if (state_.selection != selection) throw CancellationError();
  // The chosen row must still match during the playback, not only at its start.
  if (!host_.playbackPermitted(false) || !rowMatches(selection))
    throw TranscriptPlaybackFailure(PlaybackKind::stale);
  // The deadline is on the host's lease clock and counts as passed when reached. Callers give none
  // before the target is known and again after the last byte is read.
  if (deadline && host_.leaseNowNS() >= *deadline)
    throw TranscriptPlaybackFailure(PlaybackKind::audioInvalidated);
}

// The operation and selection are taken by value because they are used after suspensions, when the
// caller's locals are gone.
Task<void> RecordingPlayback::seekPlayback(std::int64_t e, crypto::UUID operation,
                                           TranscriptPlaybackSelection selection) {
  const CancellationToken cancellation = co_await currentCancellation();
  std::string stage = kTargetStage;
  std::exception_ptr failure;
  try {
    seekFence(e, operation, selection, std::nullopt, cancellation);
    std::string source;
    // Finds the source of the chosen utterance, which the target from the service is then checked
    // with. The first row with the ID decides.
    for (const json& row : host_.transcriptRows()) {
      const auto id = row.find("id");
      if (id == row.end() || !id->is_string() || *id != selection.utteranceID()) continue;
      const auto rowSource = row.find("source");
      if (rowSource != row.end() && rowSource->is_string()) source = rowSource->get<std::string>();
      break;
    }
    // Read before the request, so that the time it takes counts against the target's lifetime: of
    // 60 seconds granted, a reply after 2 seconds leaves 58.
    const std::uint64_t start = host_.leaseNowNS();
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
    if (failure) {
      // The host learns of the transport failure before it goes on to the outer handler.
      host_.reportTransport(failure);
      std::rethrow_exception(std::exchange(failure, nullptr));
    }
    seekFence(e, operation, selection, std::nullopt, cancellation);
    const TranscriptPlaybackTarget target(reply, meetingID_, selection, source);
    const auto remaining = static_cast<std::uint64_t>(target.remainingMS());
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Milliseconds become nanoseconds, so 1500 gives 1,500,000,000. The second test bounds that
    // product and the third the sum with `start`; without them a wrapped deadline could lie in the
    // past. A negative lifetime becomes huge in the cast and is refused here too.
    if (remaining == 0 || remaining > kMax / 1'000'000 || start > kMax - remaining * 1'000'000)
      throw TranscriptPlaybackFailure(PlaybackKind::responseInvalid);
    const std::uint64_t deadline = start + remaining * 1'000'000;
    seekFence(e, operation, selection, deadline, cancellation);
    state_.assetID = target.assetID();

    const auto beforeRange = [this, e, operation, selection, deadline, cancellation] {
      seekFence(e, operation, selection, deadline, cancellation);
    };
    const std::int64_t total = target.totalBytes();
    stage = kSeekHeaderStage;
    // The header, bytes 0 to 43, is read and checked before an output queue is made.
    auto headerRead =
        api_->transcriptAudioRange(target.assetID(), target.targetToken(), 0, 43, beforeRange);
    const NativeBinaryResponse header = co_await std::move(headerRead);
    seekFence(e, operation, selection, deadline, cancellation);
    target.validateHeader(header.validateTranscriptRange(0, 43, total));

    stage = kOutputStage;
    // The queue stays local until the fence has passed, so one made for a superseded playback
    // never replaces its successor's.
    std::unique_ptr<AudioPlaybackQueue> made = host_.makeQueue();
    seekFence(e, operation, selection, deadline, cancellation);
    state_.player = std::move(made);
    AudioPlaybackQueue* queue = state_.player.get();
    state_.phase = PlaybackPhase::playing;
    state_.message = "選択した発言の時刻から再生しています。";
    host_.publish();

    // Starts at the byte the target gives for the utterance, not at the beginning of the audio.
    std::int64_t next = target.firstPCMByte();
    while (next < total) {
      if (queue->pendingBuffers() >= 2) {
        seekFence(e, operation, selection, deadline, cancellation);
        co_await waitPoll();
        continue;
      }
      seekFence(e, operation, selection, deadline, cancellation);
      if (queue->interrupted()) throw TranscriptPlaybackFailure(PlaybackKind::outputUnavailable);
      stage = kFetchStage;
      // `last` is inclusive. With a total of 500044 and `next` at 44, the ranges are 44-240043,
      // 240044-480043 and 480044-500043, the last one of only 20000 bytes.
      const std::int64_t last = std::min(total - 1, next + kRangeBytes - 1);
      auto rangeRead = api_->transcriptAudioRange(target.assetID(), target.targetToken(), next,
                                                  last, beforeRange);
      const NativeBinaryResponse range = co_await std::move(rangeRead);
      seekFence(e, operation, selection, deadline, cancellation);
      const std::string bytes = range.validateTranscriptRange(next, last, total);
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
      if (queue->pendingBuffers() <= 0) {
        // The fence must come before stop(), which acts on whatever playback the state holds.
        seekFence(e, operation, selection, std::nullopt, cancellation);
        stop();
        co_return;
      }
      seekFence(e, operation, selection, std::nullopt, cancellation);
      if (queue->interrupted()) throw TranscriptPlaybackFailure(PlaybackKind::outputUnavailable);
      co_await waitPoll();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // `stage` still names the step that threw.
  recordSeekFailure(failure, e, operation, selection, stage);
}

Task<void> RecordingPlayback::refreshAssets(std::int64_t e) {
  // Cleared before the request, so a refresh that fails leaves no recognized sessions, while the
  // earlier asset rows stay.
  state_.recognizedLegacySessions.clear();
  const std::optional<std::string> meeting = CapturePath::meeting(meetingID_);
  if (!meeting) throw AudioCaptureFailure(CaptureKind::invalidState);
  auto read = host_.request(*meeting + "/audio-assets", "GET", std::nullopt, std::nullopt,
                            AudioFlowAPI::Query{}, e);
  const json reply = co_await std::move(read);

  const json* listed = member(reply, "assets");
  const json empty = json::array();
  // A missing or malformed list counts as empty, which clears the rows below.
  const json& entries = listed && listed->is_array() ? *listed : empty;
  const std::size_t count = std::min(entries.size(), kMaximumAssets);
  // Sessions are recognized only from a reply that names this meeting.
  if (stringEquals(member(reply, "meeting_id"), meetingID_)) {
    std::set<std::string> sessions;
    for (std::size_t i = 0; i < count; ++i) {
      const json* session = member(entries[i], "session_id");
      if (!session || !session->is_string()) continue;
      // Parsing and lower-casing bring differently cased spellings of an ID to one entry; text
      // that is no UUID is skipped.
      if (const auto id = crypto::UUID::parse(session->get_ref<const std::string&>()))
        sessions.insert(id->lowercaseString());
    }
    state_.recognizedLegacySessions = std::move(sessions);
  }
  const json* canPlayAll = member(reply, "can_play");
  // The reply's own flag applies to the whole list: if it is missing, not a boolean or false, no
  // row can be played, whatever its status.
  const bool playable = canPlayAll && canPlayAll->is_boolean() && canPlayAll->get<bool>();
  std::vector<json> rows;
  for (std::size_t i = 0; i < count; ++i) {
    const json& entry = entries[i];
    const json* id = member(entry, "id");
    if (!id || !id->is_string()) continue;
    const auto uuid = crypto::UUID::parse(id->get_ref<const std::string&>());
    if (!uuid) continue;
    const json* retention = member(entry, "retention_until");
    rows.push_back(
        json{{"id", uuid->lowercaseString()},
             {"label", stringEquals(member(entry, "source"), "MIC") ? "マイク" : "会議音声"},
             {"expiresAt", retention && retention->is_string() ? *retention : json("")},
             {"canPlay", playable && stringEquals(member(entry, "status"), "AVAILABLE")}});
  }
  state_.assets = std::move(rows);
  // A copy, because stop() resets the stored ID. Transcript playbacks leave playingID unset, so
  // this check passes them by.
  if (const std::optional<std::string> playing = state_.playingID) {
    const bool offered = std::any_of(
        state_.assets.begin(), state_.assets.end(),
        [&](const json& row) { return row.at("id") == *playing && row.at("canPlay") == true; });
    if (!offered) stop();
  }
}

// Lets a caller go on when the listing fails: refreshAssets() replaces the rows only after a reply
// has been read, so the earlier ones remain. A stale epoch and a cancellation are still thrown,
// since they end the caller's work too.
Task<void> RecordingPlayback::refreshAssetsKeepingRows(std::int64_t e) {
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

void RecordingPlayback::play(const json& payload, std::int64_t e) {
  // Refused with a status line only; nothing is halted on this path.
  if (host_.recordingHoldsPlayback()) {
    host_.setStatus(
        "録音を一時停止してから音声を再生してください。（確認コード: PLAYBACK_PAUSE_REQUIRED）");
    host_.publish();
    return;
  }
  const json* asset = member(payload, "assetId");
  // The ID must equal that of a playable row. Rows hold parsed, lower-case UUIDs, so what later
  // goes into the request path is one of those and not free text from the panel.
  const bool listed = asset && asset->is_string() &&
                      std::any_of(state_.assets.begin(), state_.assets.end(), [&](const json& row) {
                        return row.at("id") == *asset && row.at("canPlay") == true;
                      });
  if (!listed) {
    host_.setStatus(
        "選択した音声を再生できません。状態を更新して音声を選び直してください。（確認コード: "
        "PLAYBACK_ASSET_UNAVAILABLE）");
    host_.publish();
    return;
  }
  const std::string id = asset->get<std::string>();
  stop();
  RecordingPlaybackState& p = state_;
  const crypto::UUID operation = crypto::UUID::random();
  p.operation = operation;
  p.playingID = id;
  p.assetID = id;
  p.mode = PlaybackMode::asset;
  // An asset goes straight to playing, even while its header is loading; only the message tells
  // the difference.
  p.phase = PlaybackPhase::playing;
  p.message = "音声を読み込んでいます。";
  host_.publish();
  p.playTask = scope_.spawn(assetPlayback(e, operation, id));
}

Task<void> RecordingPlayback::waitPoll() {
  co_await host_.sleepNS(kPollNS);
}

Task<void> RecordingPlayback::assetPlayback(std::int64_t e, crypto::UUID operation,
                                            std::string asset) {
  const CancellationToken cancellation = co_await currentCancellation();
  std::string stage = kAssetHeaderStage;
  std::exception_ptr failure;
  try {
    assetFence(e, operation, asset, cancellation);
    const std::string path = "/v1/audio/" + asset;
    const auto beforeDispatch = [this, e, operation, asset, cancellation] {
      assetFence(e, operation, asset, cancellation);
    };
    auto headerRead = api_->audioData(path, {{"Range", "bytes=0-43"}}, beforeDispatch);
    const AudioFlowAPI::AudioBytes header = co_await std::move(headerRead);
    assetFence(e, operation, asset, cancellation);
    // The size is tested first, so the offsets below lie within the body. The data chunk must
    // start at byte 36, so a WAV file with further chunks before it is refused.
    if (header.status != 206 || header.body.size() != 44 ||
        header.body.compare(0, 4, "RIFF") != 0 || header.body.compare(8, 4, "WAVE") != 0 ||
        header.body.compare(36, 4, "data") != 0)
      throw AudioCaptureFailure(CaptureKind::invalidPCM);
    const std::uint32_t dataSize = littleEndian32(header.body, 40);
    if (dataSize == 0 || dataSize % 2 != 0) throw AudioCaptureFailure(CaptureKind::invalidPCM);
    // Widened to 64 bits before adding, as a data size near the 32-bit limit would wrap. A size of
    // 480000 gives a file of 480044 bytes, whose last byte is 480043.
    const std::int64_t fileBytes = 44 + static_cast<std::int64_t>(dataSize);
    requireRange(header, 0, 43, fileBytes);

    stage = kOutputStage;
    state_.player = host_.makeQueue();
    AudioPlaybackQueue* queue = state_.player.get();

    const std::int64_t lastByte = 43 + static_cast<std::int64_t>(dataSize);
    std::int64_t next = 44;
    bool stalled = false;
    // Leaving this loop by cancellation leads to the wait below, where the fence throws.
    while (!cancellation.isCancelled()) {
      for (;;) {
        const std::int64_t pending = queue->pendingBuffers();
        assetFence(e, operation, asset, cancellation);
        if (pending < 2) break;
        co_await waitPoll();
        // stop() may have destroyed the queue during the wait, so the fence runs before `queue` is
        // used again.
        assetFence(e, operation, asset, cancellation);
      }
      if (queue->interrupted()) throw AudioCaptureFailure(CaptureKind::deviceUnavailable);
      stage = kFetchStage;
      const std::int64_t last = std::min(lastByte, next + kRangeBytes - 1);
      auto rangeRead = api_->audioData(
          path, {{"Range", "bytes=" + std::to_string(next) + "-" + std::to_string(last)}},
          beforeDispatch);
      const AudioFlowAPI::AudioBytes range = co_await std::move(rangeRead);
      assetFence(e, operation, asset, cancellation);
      // An empty body would leave `next` where it is and repeat the same request without end.
      if (range.status != 206 || range.body.empty() ||
          range.body.size() > static_cast<std::size_t>(kRangeBytes) || range.body.size() % 2 != 0)
        throw AudioCaptureFailure(CaptureKind::invalidPCM);
      requireRange(range, next, last, fileBytes);
      // An empty queue after the first chunk means the sound ran out while this range was on its
      // way.
      if (next > 44 && queue->pendingBuffers() == 0) {
        host_.setStatus("通信待ちで音声再生が一時的に途切れました。");
        host_.publish();
        stalled = true;
        assetFence(e, operation, asset, cancellation);
      }
      stage = kPlayStage;
      queue->enqueue(range.body);
      queue->start();
      // The loading line stays only until the sound starts: from the first
      // chunk on it says the audio plays.
      if (next == 44) {
        state_.message = "音声を再生しています。";
        host_.publish();
      }
      // Advances by what arrived, not by what was asked: after 100000 of 240000 bytes from 44 on,
      // the next request starts at 100044.
      next += static_cast<std::int64_t>(range.body.size());
      if (next >= static_cast<std::int64_t>(dataSize) + 44) break;
    }
    // All bytes are queued by now; the playback ends only when the last of them has been played.
    for (;;) {
      const std::int64_t pending = queue->pendingBuffers();
      assetFence(e, operation, asset, cancellation);
      if (queue->interrupted()) throw AudioCaptureFailure(CaptureKind::deviceUnavailable);
      if (pending <= 0) break;
      co_await waitPoll();
      assetFence(e, operation, asset, cancellation);
    }
    // After a stall the line about the interruption stays instead of being replaced.
    if (!stalled) host_.setStatus("音声の再生が完了しました。");
    stop();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancelled playback ends without a message. One replaced by a newer playback is turned away
  // inside assetFailed().
  if (!cancellation.isCancelled()) assetFailed(failure, e, operation, asset, stage);
}

}  // namespace norvale
