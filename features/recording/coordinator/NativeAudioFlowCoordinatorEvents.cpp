/*
 * Handles what the service sends back over the live audio socket. One receive loop serves one
 * socket: it admits a message, applies it to the shared stream state and wakes the drain, which
 * may be waiting for credit or acknowledgements. Transcript text goes to the pages or to the
 * interim line, and gap reports set flags that outlast the event. Errors are thrown while an event
 * is applied and sorted in the loop, which ends in a reconnect or in fail().
 */
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/LocalRetention.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"
#include "features/recording/coordinator/StreamReconnect.h"
#include "features/recording/coordinator/TranscriptPages.h"
#include "features/recording/stream/AudioReconnectNeeded.h"
#include "features/recording/stream/AudioStreamFailure.h"
#include "features/recording/stream/CaptureSocketEnvelope.h"
#include "features/recording/stream/FlowControlEvent.h"
#include "features/recording/stream/FrameAcceptedEvent.h"
#include "features/recording/stream/LiveTranscriptText.h"
#include "features/recording/stream/RepairedInputGap.h"
#include "features/recording/stream/StreamRetry.h"
#include "features/recording/transcripts/TranscriptUtterance.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/net/WebSocketUpgradeRefused.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;
using Stream = NativeAudioFlowCoordinatorStreamState;

// Limits the interim line only; the text of a final row is not cut by it.
constexpr std::size_t interimCharacters = 4000;

using recording_flow::upgradeRefused;

// The range is signed, so a negative time is not refused here.
std::optional<std::int64_t> anyInteger(const json& payload, const char* key) {
  return integer(member(payload, key), -kMaxSafeInteger, kMaxSafeInteger);
}

// The row of a final delta, or none when it does not form a valid utterance
// (it then counts as an interim result).
std::optional<TranscriptUtterance> displayUtterance(const json& payload) {
  json row = json::object();
  // The field "id" wins; "utterance_id" is used only when it is absent.
  if (const json* id = member(payload, "id")) {
    row["id"] = *id;
  } else if (const json* utterance = member(payload, "utterance_id")) {
    row["id"] = *utterance;
  }
  if (const json* source = member(payload, "source")) row["source"] = *source;
  const json* text = member(payload, "text");
  row["text"] = LiveTranscriptText::displayText(
      text && text->is_string() ? text->get_ref<const std::string&>() : std::string());
  if (const json* start = member(payload, "start_ms")) row["start_ms"] = *start;
  if (const json* end = member(payload, "end_ms")) row["end_ms"] = *end;
  try {
    return TranscriptUtterance(row);
  } catch (...) {
    // A row the transcript rules refuse is dropped, as an unreadable event is.
    return std::nullopt;
  }
}

}  // namespace

Task<void> NativeAudioFlowCoordinator::receiveEvents(std::shared_ptr<AudioFlowSocket> socket,
                                                     std::int64_t e) {
  const CancellationToken cancellation = co_await currentCancellation();
  Stream& stream = *stream_;
  // Remembered for the whole loop. If another recording starts during an await, the comparison
  // with captureRun_ ends this loop quietly instead of failing the new recording.
  const std::optional<crypto::UUID> run = captureRun_;
  for (;;) {
    if (cancellation.isCancelled()) co_return;
    AudioSocketMessage message;
    std::exception_ptr failure;
    try {
      message = co_await socket->receive();
    } catch (...) {
      // Kept for later so that receive errors and errors from applying an event pass the same
      // ownership checks below.
      failure = std::current_exception();
    }
    if (failure) {
      // The END control is on its way: the service may close the stream.
      if (current(e) && stream.socket == socket && awaitingStopControlResponse_) co_return;
    } else {
      bool end = false;
      try {
        fence(e, cancellation);
        // The socket may have been replaced while receive() was suspended. Without this check an
        // old socket's message could change the credit or acknowledgements of the new stream.
        if (captureRun_ != run || stream.socket != socket) co_return;
        const CaptureSocketEvent event =
            CaptureSocketEnvelope::admit(message, sessionID(), stream.lastEvent);
        end = applyEvent(event, e);
        // Credit, acknowledgements, floors and the language open the
        // drain's gates.
        stream.drainWake->notify();
      } catch (...) {
        failure = std::current_exception();
      }
      if (!failure) {
        // The event has already begun a reconnect, so this socket must not be read again.
        if (end) co_return;
        continue;
      }
    }
    if (cancellation.isCancelled()) co_return;
    if (captureRun_ != run || stream.socket != socket) co_return;
    // A refused opening of this very socket is the reconnect's to judge.
    if (stream.handshakeSocket == socket && upgradeRefused(failure)) co_return;
    // Exactly one way out is taken: a retryable error begins a reconnect, and any other goes to
    // fail() with the run it belongs to. The loop ends after either.
    if (StreamRetry::retryable(failure)) {
      log::caught(log::Domain::recording, "receiving from the live stream", failure);
      reconnect_->begin(e, true);
    } else {
      fail(failure, e, std::nullopt, run, false, true);
    }
    co_return;
  }
}

// Returns true only after beginning a reconnect itself, which tells the loop to stop. A bad or
// terminal event throws instead, and receiveEvents decides what follows.
bool NativeAudioFlowCoordinator::applyEvent(const CaptureSocketEvent& event, std::int64_t e) {
  Stream& stream = *stream_;
  const json& payload = event.payload;
  const std::string& type = event.type;
  if (type == "FLOW_CONTROL") {
    const FlowControlEvent flow = FlowControlEvent::read(payload);
    if (flow.relayReplayFloors) adoptRelayReplayFloor(*flow.relayReplayFloors);
    // An absent value leaves the earlier setting as it was.
    if (flow.continuousLeaseRenewal) stream.continuousLeaseRenewal = *flow.continuousLeaseRenewal;
    if (flow.relayInputEnd && !directSocket()) stream.supportsRelayInputEnd = true;
    // Credit is replaced, not added: with 3 frames left, an event granting 8 gives 8, not 11.
    stream.credit = flow.creditFrames;
    return false;
  }
  if (type == "FRAME_ACCEPTED") {
    const PendingFrame position = FrameAcceptedEvent::read(payload);
    for (const auto& [id, pending] : stream.pendingFrames) {
      if (pending == position) {
        // The frame is only marked as accepted; it stays in pendingFrames at this point.
        stream.accepted.insert(position);
        // A stored frame the service now holds leaves the ledger (and its
        // chunk the spool, once uploaded too).
        if (!retention_->storedFrames.empty()) localRetention_->retireStoredFrames();
        return false;
      }
    }
    // A repeat of an acknowledgement the drain already acted on (the frame
    // left the buffer meanwhile) changes nothing; only a position the client
    // never sent is a bad receipt.
    const auto released = stream.released.find({position.source, position.generation});
    // With 40 as the released sequence for a source and generation, a repeat of 38 or 40 is
    // ignored, while 41 without a pending frame throws.
    if (released != stream.released.end() && position.sequence <= released->second) return false;
    throw AudioCaptureFailure(Kind::invalidReceipt);
  }
  if (type == "RELAY_INPUT_ACCEPTED") {
    // Valid once, and only for the request that was sent. The key check comes before the lookup
    // because operator[] on a const json requires the key to exist.
    if (!stream.relayInputEndRequest || stream.relayInputAccepted ||
        !keys(payload, {"request_id"}) ||
        payload["request_id"] != stream.relayInputEndRequest->lowercaseString()) {
      throw AudioCaptureFailure(Kind::invalidReceipt);
    }
    stream.relayInputAccepted = true;
    return false;
  }
  if (type == "ASR_LANGUAGE") {
    const bool hadPending = stream.liveTranscriptLanguage.pending().has_value();
    // Works on a copy, so the throw below for frames still in flight leaves the stream's language
    // untouched.
    LiveTranscriptLanguage next = stream.liveTranscriptLanguage;
    const LiveTranscriptLanguage::Acknowledgement outcome = next.acknowledge(payload);
    if (outcome == LiveTranscriptLanguage::Acknowledgement::applied) {
      // Frames in flight were recognised in the old language.
      if (!stream.pendingFrames.empty()) throw AudioCaptureFailure(Kind::invalidReceipt);
      // An applied change starts a new generation and new segments, and drops the interim text of
      // the old language.
      stream.sequencer.restartGeneration();
      stream.languageSegments.emplace();
      stream.partial.clear();
    } else if (outcome == LiveTranscriptLanguage::Acknowledgement::connection && hadPending &&
               !next.pending()) {
      // A pending choice settled by the connection needs new segments, but no new generation.
      stream.languageSegments.emplace();
    }
    stream.liveTranscriptLanguage = next;
    publish();
    return false;
  }
  if (type == "TRANSCRIPT_DELTA") {
    if (!access_.transcript) return false;
    applyTranscriptDelta(payload);
    return false;
  }
  if (type == "GAP") {
    if (!access_.transcript) return false;
    const json* reason = member(payload, "reason");
    // A repaired gap must match a gap frame that was sent. A backlog report counts as such only on
    // a direct socket; elsewhere it takes the general branch, like an unknown or absent reason.
    if (reason && *reason == "INPUT_GAP_REPAIRED") {
      adoptRepairedInputGap(payload);
    } else if (reason && *reason == "DIRECT_STT_BACKLOG" && directSocket()) {
      // Audio the direct path gave up untranscribed.
      captureInputUnconfirmed_ = true;
      stream.directSttHasGap = true;
    } else {
      if (reason && *reason == "DEVICE") observedInputGap_ = true;
      transcriptHasGap_ = true;
    }
    publish();
    return false;
  }
  if (type == "INVALIDATED") {
    throw AudioStreamFailure(AudioStreamFailure::invalidation(member(payload, "reason")));
  }
  if (type == "ERROR") {
    const AudioStreamFailure::Kind code =
        AudioStreamFailure::terminalError(member(payload, "code"));
    // Old frames are flushed while an input recovery drains what the broken
    // capture left, so an expiry then is expected: the recovery reconnects.
    if (code == AudioStreamFailure::Kind::frameExpired &&
        (state_ == CaptureFlowState::recording || state_ == CaptureFlowState::networkWait ||
         inputRecoveryPending()) &&
        capture_.epoch()) {
      reconnect_->begin(e, true);
      return true;
    }
    const json* retry = member(payload, "retryable");
    // Only a boolean true counts; an absent flag or one of another type leaves the error terminal.
    if (retry && retry->is_boolean() && retry->get<bool>()) throw AudioReconnectNeeded();
    throw AudioStreamFailure(code);
  }
  // Other types count for the sequence and are otherwise ignored.
  return false;
}

void NativeAudioFlowCoordinator::applyTranscriptDelta(const json& payload) {
  Stream& stream = *stream_;
  const json* finalFlag = member(payload, "final");
  const bool final = finalFlag && finalFlag->is_boolean() && finalFlag->get<bool>();
  const std::optional<TranscriptUtterance> row =
      final ? displayUtterance(payload) : std::optional<TranscriptUtterance>();
  if (row) {
    bool shown = false;
    // A repeated final with the same id and text is not appended again, but can still clear the
    // interim line below. The same id with different text is an error, since a shown final must
    // not change.
    for (const json& existing : pages_->rows()) {
      const auto id = existing.find("id");
      if (id == existing.end() || *id != row->id) continue;
      const auto text = existing.find("text");
      if (text == existing.end() || *text != row->text) {
        throw AudioCaptureFailure(Kind::invalidState);
      }
      shown = true;
      break;
    }
    if (!shown) {
      if (pages_->laterAvailable()) {
        // Only noted: the panel shows an earlier stretch.
        pages_->appendLive(*row);
        stream.partial.clear();
        publish();
        return;
      }
      appendLiveTranscriptUtterance(*row);
    }
    // The final covers the interim line when it reaches its end or starts
    // where it started.
    const std::optional<std::int64_t> endMs = anyInteger(payload, "end_ms");
    const std::optional<std::int64_t> startMs = anyInteger(payload, "start_ms");
    const json* source = member(payload, "source");
    // For an interim line at 1000–2500 ms, a final ending at 2600 covers it, and so does one at
    // 1000–1800 by its equal start. A final at 200–900 leaves it in place. The source must match
    // as well, so one source cannot clear the other's line.
    if (stream.partialPosition && endMs && source && source->is_string() &&
        *source == stream.partialPosition->source &&
        (*endMs >= stream.partialPosition->end || startMs == stream.partialPosition->start)) {
      stream.partial.clear();
      stream.partialPosition.reset();
    }
    // A new row reaches the page with the clock's next second in any case;
    // publishing each final at once rebuilt and compared the whole window
    // several times a second for nothing shown sooner.
    publishLiveText();
    return;
  } else {
    const json* source = member(payload, "source");
    const std::optional<std::int64_t> startMs = anyInteger(payload, "start_ms");
    const std::optional<std::int64_t> endMs = anyInteger(payload, "end_ms");
    // Finals that formed no valid row also arrive here. Without a source and both times there is
    // no position to store, so the previous interim line stays.
    if (!source || !source->is_string() || !startMs || !endMs) {
      publish();
      return;
    }
    stream.partialPosition = Stream::PartialPosition{source->get<std::string>(), *startMs, *endMs};
    const json* text = member(payload, "text");
    // The text is left empty while the panel shows an earlier stretch, although the position above
    // is still updated.
    stream.partial =
        pages_->laterAvailable() || !text || !text->is_string()
            ? std::string()
            : LiveTranscriptText::prefix(text->get_ref<const std::string&>(), interimCharacters);
    publishLiveText();
    return;
  }
  publish();
}

void NativeAudioFlowCoordinator::adoptRelayReplayFloor(const json& floors) {
  stream_->relayReplayFloor.adopt(floors);
  // Tests the floors held after adopting, so any floor in force marks the transcript as having a
  // gap.
  if (!stream_->relayReplayFloor.empty()) transcriptHasGap_ = true;
}

bool NativeAudioFlowCoordinator::markRelayUncertain(const NativeAudioFrame& frame) {
  const RelayReplayFloors& floors = stream_->relayReplayFloor;
  if (!floors.has(frame.source())) return false;
  const std::uint64_t floor = floors.floor(frame.source());
  if (frame.sourceFirstSample() >= floor) return false;
  // With a floor of 4800, a frame of 960 samples from 3840 ends exactly there and is marked
  // uncertain. One of 1920 samples crosses the floor and is not, unless it is an input gap. The
  // subtraction cannot wrap, because the line above has already returned for frames at or past the
  // floor.
  if (!frame.isInputGap() && floor - frame.sourceFirstSample() < frame.sampleCount()) return false;
  stream_->uncertainFrames.insert(Stream::key(frame.id()));
  return true;
}

void NativeAudioFlowCoordinator::adoptRepairedInputGap(const json& payload) {
  Stream& stream = *stream_;
  const RepairedInputGap gap = RepairedInputGap::read(payload);
  bool sent = false;
  // The report must name a gap still pending: same source and generation, then the same first
  // sample and length in the mapped frame under that key. No flag is set until a match is found.
  for (const auto& [key, position] : stream.pendingFrames) {
    if (position.source != gap.source || position.generation != gap.generation) continue;
    const auto mapped = stream.mappedFrames.find(key);
    if (mapped != stream.mappedFrames.end() && mapped->second.isInputGap() &&
        mapped->second.sourceFirstSample() == gap.firstSample &&
        mapped->second.sampleCount() == gap.sampleCount()) {
      sent = true;
      break;
    }
  }
  if (!sent) throw AudioCaptureFailure(Kind::invalidReceipt);
  observedInputGap_ = true;
  transcriptHasGap_ = true;
  // The notice says that recording continues, so it is written only in the recording state.
  if (state_ == CaptureFlowState::recording) {
    stream.recoveredInputGapNotice =
        std::string(gap.source == AudioSource::microphone ? "マイク音声" : "アプリ音声") + "に " +
        std::to_string(gap.milliseconds()) + " ms の欠落。録音は継続中。";
  }
}

}  // namespace norvale
