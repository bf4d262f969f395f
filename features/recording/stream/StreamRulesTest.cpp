/*
 * Checks the rules of the capture stream: failure codes, retry and backoff decisions, decimal
 * positions, frame numbering, and the JSON exchanged with the service. Most tests run a table of
 * cases through one function and print the input of a failing row. Where a reader may throw,
 * `outcome` turns the call into text, "ok" or the name of the failure kind, so accepted and
 * refused inputs share a table. The helpers `frame`, `gap` and `checkpoint` build inputs whose
 * fields the rows then vary.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/recording/ingress/AudioForwardGapWitness.h"
#include "features/recording/stream/AudioFrameHeader.h"
#include "features/recording/stream/AudioReconnectNeeded.h"
#include "features/recording/stream/AudioStreamFailure.h"
#include "features/recording/stream/FlowControlEvent.h"
#include "features/recording/stream/FrameAcceptedEvent.h"
#include "features/recording/stream/FrameSequencer.h"
#include "features/recording/stream/LiveTranscriptText.h"
#include "features/recording/stream/ReconnectBackoff.h"
#include "features/recording/stream/RelayReplayFloors.h"
#include "features/recording/stream/RepairedInputGap.h"
#include "features/recording/stream/StreamCheckpoint.h"
#include "features/recording/stream/StreamDecimal.h"
#include "features/recording/stream/StreamRetry.h"
#include "features/recording/stream/StreamTesting.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Stream = AudioStreamFailure::Kind;
using testing::outcome;

// An error code must match exactly, in case and in length. The invalidation names count as unknown
// here even though such kinds exist, because they are reached through `invalidation` instead. Two
// rows are 65 characters long, one of them a real code padded with 53 spaces, which must not be
// trimmed into a match.
TEST(AudioStreamFailure, ErrorCodesNameOnlyTheTwentyNineErrorCases) {
  struct Case {
    json code;
    Stream expected;
  };
  const std::vector<Case> cases = {
      {"FRAME_REPLAY", Stream::frameReplay},
      {"STREAM_OVERLOADED", Stream::streamOverloaded},
      {"INVALID_FRAME", Stream::invalidFrame},
      {"INVALIDATED_EXPIRED", Stream::unknown},
      {"INVALIDATED_ACCESS_REVOKED", Stream::unknown},
      {"UNKNOWN", Stream::unknown},
      {"stream_overloaded", Stream::unknown},
      {"NO_SUCH_CODE", Stream::unknown},
      {std::string(65, 'A'), Stream::unknown},
      {"FRAME_REPLAY" + std::string(53, ' '), Stream::unknown},
      {42, Stream::unknown},
      {nullptr, Stream::unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AudioStreamFailure::terminalError(&c.code), c.expected) << c.code.dump();
  }
  // A null pointer stands for a message that carries no code at all.
  EXPECT_EQ(AudioStreamFailure::terminalError(nullptr), Stream::unknown);
}

// Invalidation reasons have their own short names, without the INVALIDATED prefix that the codes
// carry. A reason that is unfamiliar, in lower case, not a string or absent still gives an
// invalidation, the unknown one, rather than the general unknown error.
TEST(AudioStreamFailure, InvalidationReasonsAndRoundTrips) {
  const json revoked = "ACCESS_REVOKED", expired = "EXPIRED", lower = "expired", number = 1;
  EXPECT_EQ(AudioStreamFailure::invalidation(&revoked), Stream::invalidatedAccessRevoked);
  EXPECT_EQ(AudioStreamFailure::invalidation(&expired), Stream::invalidatedExpired);
  EXPECT_EQ(AudioStreamFailure::invalidation(&lower), Stream::invalidatedUnknown);
  EXPECT_EQ(AudioStreamFailure::invalidation(&number), Stream::invalidatedUnknown);
  EXPECT_EQ(AudioStreamFailure::invalidation(nullptr), Stream::invalidatedUnknown);
  // The cast relies on the kinds being numbered from 0 to `caseCount` - 1 without holes. A kind
  // added without its raw value, or with one already taken, fails this round trip.
  for (int i = 0; i < AudioStreamFailure::caseCount; ++i) {
    const auto kind = static_cast<Stream>(i);
    EXPECT_EQ(AudioStreamFailure::fromRawValue(AudioStreamFailure::rawValue(kind)), kind);
  }
  EXPECT_EQ(AudioStreamFailure(Stream::invalidatedUnknown).code(), "INVALIDATED_UNKNOWN");
  EXPECT_FALSE(AudioStreamFailure::fromRawValue("frame_replay"));
}

// Three kinds count as lease timeouts. The loop visits the others too, so a kind that wrongly
// joins the group is caught as surely as one that drops out.
TEST(AudioStreamFailure, LeaseTimeoutsAndSentences) {
  for (int i = 0; i < AudioStreamFailure::caseCount; ++i) {
    const auto kind = static_cast<Stream>(i);
    const bool lease = kind == Stream::socketLeaseExpired || kind == Stream::captureExpired ||
                       kind == Stream::invalidatedExpired;
    EXPECT_EQ(AudioStreamFailure::isLeaseTimeout(kind), lease)
        << AudioStreamFailure::rawValue(kind);
  }
  EXPECT_TRUE(
      AudioStreamFailure::statusSentence(Stream::frameReplay).starts_with("音声の送信位置"));
  EXPECT_TRUE(
      AudioStreamFailure::statusSentence(Stream::pilotSuspended).ends_with("（PILOT_SUSPENDED）"));
  EXPECT_TRUE(
      AudioStreamFailure::statusSentence(Stream::asrDictionaryRejected).starts_with("辞書が"));
  // The unknown kind has no wording of its own: it shares the sentence of an expired frame.
  EXPECT_EQ(AudioStreamFailure::statusSentence(Stream::unknown),
            AudioStreamFailure::statusSentence(Stream::frameExpired));
  EXPECT_TRUE(AudioStreamFailure::statusSentence(Stream::unknown).starts_with("処理を完了"));
}

// Each family of failures appears with both answers where it has both, so a rule that accepts a
// whole type fails. A cancelled request and an untrusted certificate are transport errors too, yet
// trying again must not follow from them. The 409 rows differ in nothing but the safe code.
TEST(StreamRetry, ReconnectsOnlyForTransientFailures) {
  struct Case {
    std::exception_ptr error;
    bool retryable;
    const char* name;
  };
  // Taking the value as `auto` keeps its concrete type in the exception pointer, which is what
  // `retryable` tells failures apart by.
  const auto e = [](auto value) { return std::make_exception_ptr(value); };
  const std::vector<Case> cases = {
      {e(AudioReconnectNeeded()), true, "reconnect"},
      {e(TransportError(TransportErrorKind::networkConnectionLost)), true, "lost"},
      {e(TransportError(TransportErrorKind::timedOut)), true, "timeout"},
      {e(TransportError(TransportErrorKind::cannotConnectToHost)), true, "refused"},
      {e(TransportError(TransportErrorKind::dnsLookupFailed)), true, "dns"},
      {e(TransportError(TransportErrorKind::cancelled)), false, "cancelled"},
      {e(TransportError(TransportErrorKind::serverCertificateUntrusted)), false, "tls"},
      {e(HTTPFailure(503)), true, "503"},
      {e(HTTPFailure(429)), true, "429"},
      {e(HTTPFailure(501)), false, "501"},
      {e(HTTPFailure(403)), false, "403"},
      {e(HTTPFailure(409, "CONCURRENT_CHANGE")), true, "409 change"},
      {e(HTTPFailure(409, "DIRECT_STT_GRANT_EXPIRED")), true, "409 grant"},
      {e(HTTPFailure(409, "CAPTURE_EXPIRED")), false, "409 other"},
      {e(AudioStreamFailure(Stream::frameExpired)), false, "stream"},
      {e(AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState)), false, "capture"},
      {nullptr, false, "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(StreamRetry::retryable(c.error), c.retryable) << c.name;
}

// Both readers see the same text, so each row shows where they part: "0480", "+480" and "-0" are
// values to the lenient one and refused by the canonical one. The largest 64-bit value passes in
// both, and the next integer must be refused rather than wrap to 0.
TEST(StreamDecimal, LenientAndCanonicalReadersDiffer) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> lenient;
    std::optional<std::uint64_t> canonical;
  };
  const std::vector<Case> cases = {
      {"480", 480, 480},
      {"0", 0, 0},
      {"0480", 480, std::nullopt},
      {"+480", 480, std::nullopt},
      {"-0", 0, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"4 80", std::nullopt, std::nullopt},
      {"18446744073709551615", 18446744073709551615ull, 18446744073709551615ull},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StreamDecimal::lenient(c.text), c.lenient) << c.text;
    EXPECT_EQ(StreamDecimal::canonical(c.text), c.canonical) << c.text;
  }
}

// Builds a frame with fresh random ids, except for the segment, which the caller picks because
// segment changes are what the sequencer reacts to. A sample takes two bytes, so the default 2400
// samples make 4800 bytes. Gap frames are filled with zeros, the others with a nonzero byte.
NativeAudioFrame frame(AudioSource source, const crypto::UUID& segment, std::uint64_t first = 0,
                       std::size_t samples = 2400, bool gap = false) {
  return NativeAudioFrame(crypto::UUID::random(), crypto::UUID::random(), source, segment, first,
                          1000, PCMBytes(std::vector<std::uint8_t>(samples * 2, gap ? 0 : 3)), gap);
}

// Sequences count from 0 for each source within its generation. The first segment of a source is
// not a handoff; the microphone's move from `a` to `b` is one, and it opens generation 5 and
// starts again at 0. The braces of `PendingFrame` read sequence, generation, source.
TEST(FrameSequencer, NumbersEachSourceAndOpensGenerationsOnSegmentChanges) {
  FrameSequencer sequencer;
  sequencer.resetGeneration(4);
  const crypto::UUID a = crypto::UUID::random(), b = crypto::UUID::random(),
                     s = crypto::UUID::random();
  std::vector<PendingFrame> positions;
  for (int i = 0; i < 3; ++i) {
    const auto assigned = sequencer.assignFrame(frame(AudioSource::microphone, a));
    EXPECT_FALSE(assigned.microphoneHandoff);
    positions.push_back(assigned.position);
  }
  EXPECT_EQ(positions, (std::vector<PendingFrame>{{0, 4, AudioSource::microphone},
                                                  {1, 4, AudioSource::microphone},
                                                  {2, 4, AudioSource::microphone}}));
  // The system source has its own counter, so it starts at 0 although the microphone has already
  // sent three frames.
  const auto system = sequencer.assignFrame(frame(AudioSource::system, s));
  EXPECT_EQ(system.position, (PendingFrame{0, 4, AudioSource::system}));
  const auto handoff = sequencer.assignFrame(frame(AudioSource::microphone, b));
  EXPECT_TRUE(handoff.microphoneHandoff);
  EXPECT_EQ(handoff.position, (PendingFrame{0, 5, AudioSource::microphone}));
  EXPECT_EQ(sequencer.connectionGeneration(), 5);
  // The microphone's change leaves the system source in its own generation.
  EXPECT_EQ(sequencer.assignFrame(frame(AudioSource::system, s)).position,
            (PendingFrame{1, 4, AudioSource::system}));
  // The source takes part in equality. Without it, an acknowledgement for one source could match a
  // pending frame of the other that has the same numbers.
  EXPECT_NE((PendingFrame{3, 1, AudioSource::microphone}),
            (PendingFrame{3, 1, AudioSource::system}));
}

// After a restart the generation is already new, so a changed segment must not open another. The
// frame is still reported as a handoff, but it takes sequence 0 of generation 2 and the generation
// stays there.
TEST(FrameSequencer, RestartedEntriesAdoptASegmentWithoutANewGeneration) {
  FrameSequencer sequencer;
  sequencer.openConnection();
  const crypto::UUID a = crypto::UUID::random(), b = crypto::UUID::random();
  sequencer.assignFrame(frame(AudioSource::microphone, a));
  sequencer.restartGeneration();
  EXPECT_EQ(sequencer.connectionGeneration(), 2);
  const auto assigned = sequencer.assignFrame(frame(AudioSource::microphone, b));
  EXPECT_TRUE(assigned.microphoneHandoff);
  EXPECT_EQ(assigned.position, (PendingFrame{0, 2, AudioSource::microphone}));
  EXPECT_EQ(sequencer.connectionGeneration(), 2);
}

// Starting one below the maximum leaves room for exactly one segment change: `b` takes the last
// generation and `c` has none left.
TEST(FrameSequencer, GenerationCeiling) {
  FrameSequencer sequencer;
  sequencer.resetGeneration(FrameSequencer::maximumGeneration - 1);
  const crypto::UUID a = crypto::UUID::random(), b = crypto::UUID::random(),
                     c = crypto::UUID::random();
  sequencer.assignFrame(frame(AudioSource::microphone, a));
  EXPECT_EQ(sequencer.assignFrame(frame(AudioSource::microphone, b)).position.generation,
            FrameSequencer::maximumGeneration);
  // The refusal has to come before any state changes. The next frame of `b` then gets sequence 1,
  // which shows that the failed call used up no number and did not adopt segment `c`.
  EXPECT_EQ(outcome([&] { sequencer.assignFrame(frame(AudioSource::microphone, c)); }),
            "invalidReceipt");
  // Nothing changed: the old segment goes on counting.
  EXPECT_EQ(sequencer.assignFrame(frame(AudioSource::microphone, b)).position,
            (PendingFrame{1, FrameSequencer::maximumGeneration, AudioSource::microphone}));
  // The ceiling holds for every way to a new generation tried here: a segment change, a new
  // connection and a restart.
  EXPECT_EQ(outcome([&] { sequencer.openConnection(); }), "invalidReceipt");
  EXPECT_EQ(outcome([&] { sequencer.restartGeneration(); }), "invalidReceipt");
}

// Each row starts from a microphone floor of 1000, so `mic` tells whether the list raised it, left
// it or failed before reaching it. A valid "500" is accepted yet leaves 1000, because floors do
// not fall.
TEST(RelayReplayFloors, AdoptsRaisesAndRefuses) {
  struct Case {
    json floors;
    std::string outcome;
    std::uint64_t mic;
  };
  const std::vector<Case> cases = {
      {json::array({{{"source", "MIC"}, {"relay_skip_before", "1480"}}}), "ok", 1480},
      {json::array({{{"source", "MIC"}}}), "ok", 1000},
      {json::array({{{"relay_skip_before", "480"}}}), "invalidReceipt", 1000},
      {json::array({{{"source", "MIC"}, {"relay_skip_before", ""}}}), "invalidReceipt", 1000},
      {json::array({{{"source", "MIC"}, {"relay_skip_before", 4800}}}), "invalidReceipt", 1000},
      {json::array({{{"source", "MIC"}, {"relay_skip_before", "+4800"}}}), "ok", 4800},
      {json::array({{{"source", "MIC"}, {"relay_skip_before", "500"}}}), "ok", 1000},
      {json::array({{{"source", "MIC"}, {"relay_skip_before", "4800"}}, 3}), "invalidReceipt",
       1000},
      {json::array({{{"source", "MIC"}, {"relay_skip_before", "4800"}},
                    {{"source", "mic"}, {"relay_skip_before", "1"}}}),
       "invalidReceipt", 4800},
      {json::object(), "invalidReceipt", 1000},
  };
  // Two rows fail after a good "4800" with different results. A stray 3 is caught while the list's
  // shape is checked, so the floor stays 1000; the source "mic" is caught only while values are
  // applied, so 4800 is already in place.
  for (const Case& c : cases) {
    RelayReplayFloors floors;
    floors.adopt(json::array({{{"source", "MIC"}, {"relay_skip_before", "1000"}}}));
    EXPECT_EQ(outcome([&] { floors.adopt(c.floors); }), c.outcome) << c.floors.dump();
    EXPECT_EQ(floors.floor(AudioSource::microphone), c.mic) << c.floors.dump();
    EXPECT_FALSE(floors.has(AudioSource::system));
  }
}

// Credit runs from 0 to 100 with both ends allowed. A float with a whole value such as 3.0 counts
// as an integer, but a boolean or a numeric string does not. An empty object is refused, since
// there is no default credit.
TEST(FlowControlEvent, CreditIsRequiredAndBounded) {
  struct Case {
    json payload;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {{{"credit_frames", 0}}, "ok"},
      {{{"credit_frames", 100}}, "ok"},
      {{{"credit_frames", 3.0}}, "ok"},
      {{{"credit_frames", 101}}, "invalidState"},
      {{{"credit_frames", -1}}, "invalidState"},
      {{{"credit_frames", true}}, "invalidState"},
      {{{"credit_frames", "5"}}, "invalidState"},
      {json::object(), "invalidState"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome([&] { FlowControlEvent::read(c.payload); }), c.outcome) << c.payload.dump();
  }
  // The optional fields are more forgiving than the credit: a renewal flag of the wrong type is
  // not taken as true and does not make the event fail, and floors may be left out.
  const FlowControlEvent event = FlowControlEvent::read(
      {{"credit_frames", 7}, {"continuous_lease_renewal", "yes"}, {"relay_input_end", true}});
  EXPECT_EQ(event.creditFrames, 7);
  EXPECT_FALSE(event.continuousLeaseRenewal);
  EXPECT_TRUE(event.relayInputEnd);
  EXPECT_FALSE(event.relayReplayFloors);
  EXPECT_EQ(FlowControlEvent::read({{"credit_frames", 1}, {"continuous_lease_renewal", false}})
                .continuousLeaseRenewal,
            false);
}

// `durable` must be the boolean false itself, so true, 0, null and a missing key are all refused.
// The accepted event compares equal to a `PendingFrame`, which is how an acknowledgement can be
// matched to the frame that was sent.
TEST(FrameAcceptedEvent, NeedsEveryFieldAndDurableFalse) {
  const json good = {{"source", "SYSTEM"},
                     {"frame_sequence", 3},
                     {"connection_generation", 2},
                     {"durable", false}};
  EXPECT_EQ(FrameAcceptedEvent::read(good), (PendingFrame{3, 2, AudioSource::system}));
  struct Case {
    const char* key;
    json value;
  };
  const std::vector<Case> refused = {
      {"durable", true},
      {"durable", 0},
      {"durable", nullptr},
      {"source", "mic"},
      {"frame_sequence", -1},
      {"frame_sequence", 1.5},
      {"connection_generation", 0},
      {"connection_generation", 9007199254740992.0},
  };
  // Each row replaces one field of a good payload, so a refusal can come only from that field. The
  // last row is 2^53, just past the integers that a double holds exactly.
  for (const Case& c : refused) {
    json payload = good;
    payload[c.key] = c.value;
    EXPECT_EQ(outcome([&] { FrameAcceptedEvent::read(payload); }), "invalidReceipt")
        << payload.dump();
  }
  json missing = good;
  missing.erase("durable");
  EXPECT_EQ(outcome([&] { FrameAcceptedEvent::read(missing); }), "invalidReceipt");
}

// The milliseconds are passed in rather than computed from the samples, so that a row can make the
// two disagree.
json gap(const std::string& first, const std::string& next, std::int64_t start, std::int64_t end) {
  return {{"reason", "INPUT_GAP_REPAIRED"},
          {"source", "MIC"},
          {"connection_generation", 1},
          {"first_sample", first},
          {"next_sample", next},
          {"start_ms", start},
          {"end_ms", end}};
}

TEST(RepairedInputGap, ChecksPositionsLengthAndMilliseconds) {
  struct Case {
    json payload;
    std::string outcome;
  };
  // Valid apart from the additional key, so it fails only if the key set is compared exactly.
  json extra = gap("480", "720", 20, 30);
  extra["note"] = 1;
  // The length rows carry correct milliseconds, which leaves the length as their one fault: 480 to
  // 719 is 239 samples, one too few, and 480 to 2881 is 2401, one too many. In the row from 481
  // the start must round down, 481 / 24 = 20, so a start of 21 is refused.
  const std::vector<Case> cases = {
      {gap("480", "721", 20, 31), "ok"},
      {gap("480", "720", 20, 30), "ok"},
      {gap("0", "2400", 0, 100), "ok"},
      {gap("480", "719", 20, 30), "invalidReceipt"},
      {gap("480", "2881", 20, 121), "invalidReceipt"},
      {gap("0480", "720", 20, 30), "invalidReceipt"},
      {gap("+480", "720", 20, 30), "invalidReceipt"},
      {gap("480", "721", 20, 30), "invalidReceipt"},
      {gap("481", "721", 21, 31), "invalidReceipt"},
      {gap("720", "480", 30, 20), "invalidReceipt"},
      {extra, "invalidReceipt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome([&] { RepairedInputGap::read(c.payload); }), c.outcome) << c.payload.dump();
  }
  // 1200 - 480 = 720 samples, and (720 + 12) / 24 gives 30 in integer division.
  const RepairedInputGap read = RepairedInputGap::read(gap("480", "1200", 20, 50));
  EXPECT_EQ(read.sampleCount(), 720u);
  EXPECT_EQ(read.milliseconds(), 30u);
  // 252 samples last 10.5 ms; adding 12 makes 264, and 264 / 24 = 11, so a half rounds up. The
  // value is built directly because the test needs no payload.
  EXPECT_EQ((RepairedInputGap{AudioSource::system, 1, 0, 252}).milliseconds(), 11u);
}

// Every parameter is JSON, so a row can put a value of the wrong type in any field.
json checkpoint(json source, json next, json generation, json status) {
  return {{"source", source},
          {"next_sample", next},
          {"connection_generation", generation},
          {"delivery_status", status}};
}

// Generations are accepted from 1 to 2^53 - 2, and the row one above that is refused. Types are
// not converted: the generation "3" and the position 4800 both fail because each is in the form
// that the other field needs.
TEST(StreamCheckpoint, ReadsEveryKeyStrictly) {
  const json ok = "ADMITTED_OUTCOME_UNCERTAIN";
  struct Case {
    json element;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {checkpoint("MIC", "0", 3, ok), "ok"},
      {checkpoint("SYSTEM", "048000", 1, ok), "ok"},
      {checkpoint("MIC", "0", 9007199254740990, ok), "ok"},
      {checkpoint("MIC", "0", 9007199254740991, ok), "invalidState"},
      {checkpoint("MIC", "0", 0, ok), "invalidState"},
      {checkpoint("MIC", "0", -2, ok), "invalidState"},
      {checkpoint("MIC", "0", "3", ok), "invalidState"},
      {checkpoint("MIC", 4800, 3, ok), "invalidState"},
      {checkpoint("mic", "0", 3, ok), "invalidState"},
      {checkpoint("MIC", "0", 3, "ADMITTED"), "invalidState"},
      {json::array(), "invalidState"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome([&] { StreamCheckpoint::read(c.element); }), c.outcome) << c.element.dump();
  }
  // The leading zero is dropped in the value, which a later match by text would not do.
  EXPECT_EQ(StreamCheckpoint::read(checkpoint("SYSTEM", "048000", 1, ok)).nextSample, 48000u);
}

// The search wants the source and the exact text "48000", so a leading zero or a JSON number does
// not match. An object without a position is passed over and the entry after it still matches,
// whereas a bare 1 in the list makes the answer false despite the good entry behind it.
TEST(StreamCheckpoint, RelayCheckpointMatchesTheCanonicalText) {
  const auto info = [](json checkpoints) { return json{{"stream_checkpoints", checkpoints}}; };
  struct Case {
    json info;
    bool matches;
  };
  const std::vector<Case> cases = {
      {info(json::array({{{"source", "MIC"}, {"next_sample", "48000"}}})), true},
      {info(json::array({{{"source", "MIC"}, {"next_sample", "048000"}}})), false},
      {info(json::array({{{"source", "SYSTEM"}, {"next_sample", "48000"}}})), false},
      {info(json::array({{{"source", "MIC"}, {"next_sample", 48000}}})), false},
      {info(json::array({{{"source", "MIC"}}, {{"source", "MIC"}, {"next_sample", "48000"}}})),
       true},
      {info(json::array({1, {{"source", "MIC"}, {"next_sample", "48000"}}})), false},
      {info("x"), false},
      {json::object(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StreamCheckpoint::hasRelayCheckpoint(&c.info, AudioSource::microphone, 48000),
              c.matches)
        << c.info.dump();
  }
  // A missing session record is an ordinary "no", not an error.
  EXPECT_FALSE(StreamCheckpoint::hasRelayCheckpoint(nullptr, AudioSource::microphone, 48000));
}

// The header is written out by hand: it must parse as the object it stands
// for, in exactly the bytes that object's compact dump has (keys sorted),
// with the session's text escaped and each flag only when true.
TEST(AudioFrameHeader, CarriesPositionsAsStringsAndOptionalFlagsOnlyWhenTrue) {
  // The first sample lies far above 2^53, where a JSON number read as a double would lose digits,
  // so the header must carry it as a string. The 560 bytes are 280 samples of two bytes.
  const crypto::UUID segment = crypto::UUID::random();
  const NativeAudioFrame pcm(crypto::UUID::random(), crypto::UUID::random(), AudioSource::system,
                             segment, 18446744073709549000ull, 77,
                             PCMBytes(std::vector<std::uint8_t>(560, 1)), false);
  // The session id holds a quote, a backslash and a newline, the characters that break a
  // hand-written JSON string when they are not escaped. Neither flag is listed, so the comparison
  // also proves that false flags are left out.
  const json expected{{"type", "AUDIO_FRAME"},
                      {"session_id", "Session-\"ID\"\\\n"},
                      {"source", "SYSTEM"},
                      {"connection_generation", 2},
                      {"frame_sequence", 5},
                      {"segment_id", segment.lowercaseString()},
                      {"source_first_sample", "18446744073709549000"},
                      {"source_mono_start_ns", "77"},
                      {"sample_rate", 24000},
                      {"sample_count", 280},
                      {"capture_generation", 3},
                      {"lease_version", 9},
                      {"binary_bytes", 560}};
  // The inner braces are a `PendingFrame`, sequence first: 5 is the frame sequence and 2 the
  // connection generation.
  const std::string text =
      AudioFrameHeader{"Session-\"ID\"\\\n", {5, 2, AudioSource::system}, 3, 9, false}.text(pcm);
  // Parsing checks the meaning and the dump checks the bytes. Spaces or keys in another order
  // would pass the first and fail the second.
  EXPECT_EQ(json::parse(text), expected);
  EXPECT_EQ(text, expected.dump());

  // A gap frame sets `input_gap` by itself, so the loop varies the handoff alone and shows that
  // the two flags are independent.
  const NativeAudioFrame silence = frame(AudioSource::microphone, segment, 0, 240, true);
  for (const bool handoff : {false, true}) {
    SCOPED_TRACE(handoff);
    const std::string flaggedText = AudioFrameHeader{"s",
                                                     {0, 1, AudioSource::microphone},
                                                     0,
                                                     std::numeric_limits<std::int64_t>::max(),
                                                     handoff}
                                        .text(silence);
    const json flagged = json::parse(flaggedText);
    // Dumping the parsed text gives the same bytes only if the header was compact with sorted
    // keys, so the flags must stand in their sorted places too.
    EXPECT_EQ(flaggedText, flagged.dump());
    EXPECT_EQ(flagged["input_gap"], true);
    EXPECT_EQ(flagged["source"], "MIC");
    // The largest signed 64-bit value must survive as an integer; passing through a double would
    // round it.
    EXPECT_EQ(flagged["lease_version"], std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(flagged.contains("microphone_handoff"), handoff);
    if (handoff) EXPECT_EQ(flagged["microphone_handoff"], true);
  }
  EXPECT_FALSE(
      json::parse(AudioFrameHeader{"s", {0, 1, AudioSource::system}, 0, 0, false}.text(pcm))
          .contains("input_gap"));
}

// The fast phase ends at exactly 10 s: one millisecond earlier the wait is a fixed 500 ms whatever
// the draw, and at 10 s it can already be 250 ms. Three slow tries give a ceiling of 4 s, so a
// draw of 0.5 waits 2 s + 1 s = 3 s. Four would give 8 s, cut to 5 s, whose half is 2.5 s.
TEST(ReconnectBackoff, FastForTenSecondsThenDoublingWithJitterToFive) {
  struct Case {
    std::uint64_t outage;
    std::uint32_t slowTries;
    double unit;
    std::uint64_t delay;
  };
  const std::uint64_t ms = 1'000'000;
  const std::vector<Case> cases = {
      {0, 0, 0.9, 500 * ms},
      {9'999 * ms, 0, 0.0, 500 * ms},
      {10'000 * ms, 0, 0.0, 250 * ms},
      {10'000 * ms, 0, 0.999999, 499 * ms + 999'750},
      {12'000 * ms, 1, 0.0, 500 * ms},
      {12'000 * ms, 3, 0.5, 3'000 * ms},
      {60'000 * ms, 4, 0.0, 2'500 * ms},
      {60'000 * ms, 40, 1.0, 5'000 * ms},
  };
  // The delays are compared exactly, to the nanosecond. A draw of 0.999999 over the 250 ms half
  // adds 249,999,750 ns, which makes 499,999,750 in all.
  for (const Case& c : cases) {
    EXPECT_EQ(ReconnectBackoff::delayNS(c.outage, c.slowTries, c.unit), c.delay)
        << c.outage << " " << c.slowTries << " " << c.unit;
  }
}

// Each clock must come back from its own raw value, and the match is case-sensitive.
TEST(AudioForwardGapWitness, ClockRawValuesAndEquality) {
  using Clock = AudioForwardGapWitness::Clock;
  for (Clock clock : {Clock::hostPTS, Clock::halSamplePosition, Clock::callbackFallback}) {
    EXPECT_EQ(AudioForwardGapWitness::clockFromRawValue(AudioForwardGapWitness::rawValue(clock)),
              clock);
  }
  EXPECT_EQ(AudioForwardGapWitness::rawValue(Clock::halSamplePosition), "halSamplePosition");
  for (const char* other : {"hostpts", "HOSTPTS", "", "callback"}) {
    EXPECT_FALSE(AudioForwardGapWitness::clockFromRawValue(other)) << other;
  }
  const AudioForwardGapWitness witness{AudioSource::system, Clock::callbackFallback, 60000, false};
  // The copy differs in `isLowerBound` alone, so the inequality shows that this flag takes part in
  // the comparison.
  AudioForwardGapWitness bound = witness;
  bound.isLowerBound = true;
  EXPECT_NE(witness, bound);
  EXPECT_EQ(witness,
            (AudioForwardGapWitness{AudioSource::system, Clock::callbackFallback, 60000, false}));
}

// Either limit can be the one that cuts. The letter "あ" takes three bytes, so 3000 of them are
// 9000 bytes and the byte limit stops at 6000, after 2000 characters. With 5999 letters "a" in
// front, the limit of 4000 characters is reached first.
TEST(LiveTranscriptText, CutsByCharactersAndBytes) {
  struct Case {
    std::string text;
    std::size_t keptBytes;
    bool marked;
  };
  std::string japanese;
  for (int i = 0; i < 3000; ++i) japanese += "あ";
  const std::vector<Case> cases = {
      {std::string(5000, 'a'), 4000, true},
      {std::string(4000, 'a'), 4000, false},
      {japanese, 6000, true},
      {japanese.substr(0, 6000), 6000, false},
      {std::string(5999, 'a') + "あ", 4000, true},
      {"", 0, false},
  };
  // The mark comes on top of the limits, so shortened text may exceed them by its length. Text
  // that fits exactly, such as 4000 letters or 6000 bytes, stays unmarked.
  const std::string mark = "…（表示を省略）";
  for (const Case& c : cases) {
    const std::string shown = LiveTranscriptText::displayText(c.text);
    EXPECT_EQ(shown, c.text.substr(0, c.keptBytes) + (c.marked ? mark : "")) << c.text.size();
  }
  // Interim text keeps 4000 characters without a mark.
  EXPECT_EQ(LiveTranscriptText::prefix(std::string(5000, 'b'), 4000), std::string(4000, 'b'));
  // Two characters here are four bytes; a cut after two bytes would split the second one.
  EXPECT_EQ(LiveTranscriptText::prefix("aあb", 2), "aあ");
}

}  // namespace
}  // namespace norvale
