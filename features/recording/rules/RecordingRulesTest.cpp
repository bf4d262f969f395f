/*
 * Checks the rules of the recording feature that need no device or network: check codes and retry
 * decisions for failures, validation of service replies, request paths, the start request, the
 * stored control body and the panel state. Most tests run a table of inputs with the expected
 * result beside each one. Failures are passed as exception pointers, built by two small helpers,
 * because that is the form the diagnostics take. Messages and codes are compared in full, so
 * changing a text in the rules means changing it here too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/CaptureStartRequest.h"
#include "features/recording/rules/FailureStage.h"
#include "features/recording/rules/OperationFailure.h"
#include "features/recording/rules/PendingCaptureControl.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/rules/RecordingPanelSnapshot.h"
#include "features/recording/stream/AudioStreamFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// E is deduced from the argument, so the pointer holds exactly the type passed and a typed lookup
// on it can succeed.
template <class E>
std::exception_ptr error(E value) {
  return std::make_exception_ptr(std::move(value));
}

// Puts a failure inside an OperationFailure that carries its own stage, to test whether a rule
// looks at the wrapper or at the cause.
std::exception_ptr wrapped(FailureStage stage, std::exception_ptr cause) {
  return error(OperationFailure(stage, std::move(cause)));
}

// A code is the stage's name, a dot and the cause. A service code follows the HTTP status after
// another dot, as in "controlWrite.HTTP409.CAPTURE_CONTROL_PENDING".
TEST(RecordingDiagnostics, CheckCodesNameTheStageAndTheCause) {
  struct Case {
    std::exception_ptr error;
    FailureStage stage;
    std::string code;
  };
  // Statuses 418 and 0 share HTTP_OTHER while 409 and 503 keep their numbers, so not every status
  // is written out. A failure type without a name of its own ends in "unexpected".
  const std::vector<Case> cases = {
      {error(AudioCaptureFailure(Kind::leaseExpired)), FailureStage::heartbeat,
       "heartbeat.leaseExpired"},
      {error(HTTPFailure(409, "CAPTURE_CONTROL_PENDING")), FailureStage::controlWrite,
       "controlWrite.HTTP409.CAPTURE_CONTROL_PENDING"},
      {error(HTTPFailure(503)), FailureStage::refreshMeeting, "refreshMeeting.HTTP503"},
      {error(HTTPFailure(418)), FailureStage::control, "control.HTTP_OTHER"},
      {error(HTTPFailure(0)), FailureStage::control, "control.HTTP_OTHER"},
      {error(TransportError(TransportErrorKind::timedOut)), FailureStage::socket, "socket.network"},
      {error(AudioStreamFailure(AudioStreamFailure::Kind::frameReplay)), FailureStage::socket,
       "socket.stream_FRAME_REPLAY"},
      {error(AudioStreamFailure(AudioStreamFailure::Kind::invalidatedUnknown)),
       FailureStage::recording, "recording.stream_INVALIDATED_UNKNOWN"},
      // A wrapped failure is not looked into here.
      {wrapped(FailureStage::controlRead, error(HTTPFailure(500))), FailureStage::control,
       "control.unexpected"},
      {error(PreferencesChanged()), FailureStage::setup, "setup.unexpected"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordingDiagnostics::diagnostic(c.error, c.stage), c.code);
  }
}

// Retry and denial are separate answers: a 400 is neither, a 503 is only retryable and a 404 is
// only a denial. No row expects both.
TEST(RecordingDiagnostics, RetryAndAccessClassification) {
  struct Case {
    std::exception_ptr error;
    bool retryable;
    bool denial;
  };
  // The wrapped rows fix how far each rule looks. A wrapped stale epoch is not retryable while a
  // wrapped transport error is, so the cause decides about retrying. A wrapped 403 is expected not
  // to count as a denial.
  const std::vector<Case> cases = {
      {error(AudioCaptureFailure(Kind::staleEpoch)), false, false},
      {wrapped(FailureStage::postEndAssets, error(AudioCaptureFailure(Kind::staleEpoch))), false,
       false},
      {error(HTTPFailure(404)), false, true},
      {wrapped(FailureStage::controlRead, error(HTTPFailure(403))), false, false},
      {error(HTTPFailure(410)), false, true},
      {error(HTTPFailure(401)), false, true},
      {error(HTTPFailure(400)), false, false},
      {error(HTTPFailure(0)), true, false},
      {error(HTTPFailure(408)), true, false},
      {error(HTTPFailure(429)), true, false},
      {error(HTTPFailure(503)), true, false},
      {wrapped(FailureStage::postEndTranscript, error(TransportError(TransportErrorKind::other))),
       true, false},
      {error(AudioCaptureFailure(Kind::invalidState)), true, false},
  };
  // The row index is printed on failure, since the rows have no names.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(RecordingDiagnostics::retryableLoadFailure(cases[i].error), cases[i].retryable) << i;
    EXPECT_EQ(RecordingDiagnostics::authorizationDenial(cases[i].error), cases[i].denial) << i;
  }
}

// The upper bound is 2^53 - 1 = 9007199254740991, the largest integer JavaScript counts as safe;
// one more is refused. Zero is accepted, so the range includes both ends.
TEST(RecordingDiagnostics, IntegerFieldsAreWholeNonNegativeAndSafe) {
  const json reply = {{"zero", 0},
                      {"big", 9007199254740991LL},
                      {"tooBig", 9007199254740992LL},
                      {"negative", -1},
                      {"text", "3"},
                      {"flag", true},
                      {"fraction", 1.5},
                      {"null", nullptr}};
  EXPECT_EQ(RecordingDiagnostics::integer(reply, "zero"), 0);
  EXPECT_EQ(RecordingDiagnostics::integer(reply, "big"), 9007199254740991LL);
  // "flag" and "text" show that nothing is converted: true is not read as 1, nor "3" as 3. A
  // missing key fails in the same way as a wrong value.
  for (const char* key : {"tooBig", "negative", "text", "flag", "fraction", "null", "missing"}) {
    try {
      RecordingDiagnostics::integer(reply, key);
      // Reached only when integer() returned instead of throwing. It records the failure and lets
      // the loop go on to the remaining keys.
      ADD_FAILURE() << key;
    } catch (const AudioCaptureFailure& failure) {
      EXPECT_EQ(failure.kind(), Kind::invalidState) << key;
    }
  }
}

// An error code has to agree with the state: the same CAPTURE_DRAIN_FAILED is accepted with
// ENDED_ABNORMAL and refused with ENDED.
TEST(RecordingDiagnostics, FinalizationMetadataIsRefusedWhenInconsistent) {
  struct Case {
    json reply;
    bool accepted;
  };
  // The two optional fields treat null differently: a null finalization_error_code counts as no
  // code, but a null has_unconfirmed_input is refused, as is the number 1. With ENDED_ABNORMAL, an
  // unlisted code or a code that is not a string is refused too.
  const std::vector<Case> cases = {
      {{{"state", "ENDED"}}, true},
      {{{"state", "ENDED"}, {"has_unconfirmed_input", false}}, true},
      {{{"state", "ENDED"}, {"has_unconfirmed_input", 1}}, false},
      {{{"state", "ENDED"}, {"has_unconfirmed_input", nullptr}}, false},
      {{{"state", "ENDED"}, {"finalization_error_code", nullptr}}, true},
      {{{"state", "ENDED"}, {"finalization_error_code", "CAPTURE_DRAIN_FAILED"}}, false},
      {{{"state", "ENDED_ABNORMAL"}, {"finalization_error_code", "CAPTURE_DRAIN_FAILED"}}, true},
      {{{"state", "ENDED_ABNORMAL"}, {"finalization_error_code", "OTHER"}}, false},
      {{{"state", "ENDED_ABNORMAL"}, {"finalization_error_code", 3}}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    bool accepted = true;
    try {
      RecordingDiagnostics::validateFinalizationMetadata(cases[i].reply);
    } catch (const AudioCaptureFailure& failure) {
      // Only this exception type is caught; another one would leave the loop and fail the whole
      // test.
      EXPECT_EQ(failure.kind(), Kind::invalidReceipt);
      accepted = false;
    }
    EXPECT_EQ(accepted, cases[i].accepted) << i;
  }
}

// Two codes have a sentence of their own and repeat the code at its end. Without a code, or with
// one that is not a string such as 7, the plain sentence appears with no check code.
TEST(RecordingDiagnostics, FinalizationMessageByCode) {
  EXPECT_EQ(
      RecordingDiagnostics::finalizationMessage(
          {{"finalization_error_code", "CAPTURE_DRAIN_FAILED"}}),
      "収録は停止しましたが、受信済み音声の送信を完了できませんでした。保存済みの内容を確認して"
      "ください。（確認コード: CAPTURE_DRAIN_FAILED）");
  EXPECT_EQ(
      RecordingDiagnostics::finalizationMessage(
          {{"finalization_error_code", "ASR_FINALIZATION_FAILED"}}),
      "収録は停止しましたが、文字起こし先で最後の音声を確定できませんでした。保存済みの内容を確"
      "認してください。（確認コード: ASR_FINALIZATION_FAILED）");
  const std::string plain =
      "収録は停止しましたが、文字起こしを正常に確定できませんでした。保存済みの内容を確認してくだ"
      "さい。";
  EXPECT_EQ(RecordingDiagnostics::finalizationMessage(json::object()), plain);
  EXPECT_EQ(RecordingDiagnostics::finalizationMessage({{"finalization_error_code", 7}}), plain);
}

TEST(FailureStage, RawValuesRoundTripAndAreCaseSensitive) {
  // The cast needs the enumerators to run from 0 to failureStageCount - 1 without gaps. A stage
  // added without raising the count would not be visited here.
  for (int i = 0; i < failureStageCount; ++i) {
    const auto stage = static_cast<FailureStage>(i);
    EXPECT_EQ(failureStageFromRawValue(rawValue(stage)), stage);
  }
  EXPECT_EQ(rawValue(FailureStage::refreshSession), "refreshSession");
  EXPECT_EQ(failureStageFromRawValue("RefreshSession"), std::nullopt);
  EXPECT_EQ(failureStageFromRawValue(""), std::nullopt);
}

// Ids go into the path unchanged, upper case included. An id that could add a segment, start a
// query or fragment, carry an escape or climb with ".." yields no path at all.
TEST(CapturePath, RefusesIdsThatCouldSteerTheRequest) {
  const std::string sid = "1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F";
  EXPECT_EQ(CapturePath::control(sid), "/v1/capture-sessions/" + sid + "/control");
  EXPECT_EQ(CapturePath::heartbeat("abc"), "/v1/capture-sessions/abc/heartbeat");
  EXPECT_EQ(CapturePath::audioReadiness("m1"), "/v1/meetings/m1/audio-readiness");
  EXPECT_EQ(CapturePath::captureSessions("m1"), "/v1/meetings/m1/capture-sessions");
  // "a..b" is refused although its dots do not form a segment of their own, so the rule is
  // stricter than path resolution needs.
  for (const char* bad : {"", "a/b", "a?b", "a#b", "a%2Fb", "..", "a..b", "../x"}) {
    EXPECT_EQ(CapturePath::session(bad), std::nullopt) << bad;
    EXPECT_EQ(CapturePath::meeting(bad), std::nullopt) << bad;
    EXPECT_EQ(CapturePath::audioPolicy(bad), std::nullopt) << bad;
  }
}

TEST(CaptureStartRequest, AdmitsOneOrTwoDistinctSourcesAndAPolicy) {
  const auto admitted =
      CaptureStartRequest::admit(json{{"sources", {"SYSTEM", "MIC"}}, {"policy", "RETAIN"}});
  ASSERT_TRUE(admitted);
  // The order of the request is kept, both in the parsed sources and on the wire; SYSTEM stays
  // before MIC here.
  EXPECT_EQ(admitted->sources,
            (std::vector<AudioSource>{AudioSource::system, AudioSource::microphone}));
  EXPECT_EQ(admitted->policy, "RETAIN");
  EXPECT_EQ(admitted->sourcesWire(), (json{"SYSTEM", "MIC"}));

  // Each payload breaks the rule in its own way: not an object, no source, a repeated one, three
  // entries, wrong case, a number, a string in place of the array, a policy in lower case and a
  // missing policy. Names are matched exactly, not folded to upper case.
  const std::vector<json> refused = {
      json::array(),
      json{{"sources", json::array()}, {"policy", "DISCARD"}},
      json{{"sources", {"MIC", "MIC"}}, {"policy", "DISCARD"}},
      json{{"sources", {"MIC", "SYSTEM", "MIC"}}, {"policy", "DISCARD"}},
      json{{"sources", {"mic"}}, {"policy", "DISCARD"}},
      json{{"sources", {1}}, {"policy", "DISCARD"}},
      json{{"sources", "MIC"}, {"policy", "DISCARD"}},
      json{{"sources", {"MIC"}}, {"policy", "discard"}},
      json{{"sources", {"MIC"}}},
  };
  for (const json& payload : refused) {
    EXPECT_FALSE(CaptureStartRequest::admit(payload)) << payload.dump();
  }
}

// The body is held as compact text with its keys in sorted order, and bodyValue() gives it back as
// JSON.
TEST(PendingCaptureControl, KeepsTheBodyBytesAndKnowsASkippedSummary) {
  const PendingCaptureControl skip("s", "END", "k",
                                   {{"action", "END"}, {"summary_choice", {{"mode", "SKIP"}}}});
  EXPECT_TRUE(skip.skipsSummary());
  EXPECT_EQ(skip.body, R"({"action":"END","summary_choice":{"mode":"SKIP"}})");
  EXPECT_EQ(skip.bodyValue()["summary_choice"]["mode"], "SKIP");
  // A summary is skipped only for an object whose mode is SKIP. The last body has the bare string
  // "SKIP" in place of that object and must be answered with false, not with a type error.
  for (const json& body : {json{{"action", "END"}}, json{{"summary_choice", {{"mode", "AUTO"}}}},
                           json{{"summary_choice", "SKIP"}}}) {
    EXPECT_FALSE(PendingCaptureControl("s", "END", "k", body).skipsSummary()) << body;
  }
}

TEST(RecordingPanelSnapshot, NeutralBlocksAndOwnBlocks) {
  RecordingPanelSnapshot snapshot;
  snapshot.status = "収録は開始していません。";
  json state = snapshot.json();
  // Counts the keys present without any block, with retentionIncomplete false and so left out.
  // Adding a fixed key to the dictionary changes this number.
  EXPECT_EQ(state.size(), 32u);
  EXPECT_EQ(state["transcript"], json::array());
  EXPECT_TRUE(state["candidate"].is_null());
  EXPECT_TRUE(state["loadRetry"].is_null());
  EXPECT_FALSE(state.contains("templates"));
  // RecordingPanelBlock has no default constructor, so blocks["..."] would not compile;
  // insert_or_assign adds or replaces the entry.
  snapshot.blocks.insert_or_assign("microphoneInput", RecordingPanelBlock(R"({"loaded":false})"));
  state = snapshot.json();
  EXPECT_EQ(state["microphoneInput"], json({{"loaded", false}}));
}

// A block made of a value shows what the page is sent: the value its text
// parses back to, doubles written as integers included.
TEST(RecordingPanelSnapshot, ABlockOfAValueShowsWhatItsTextParsesTo) {
  // The first row holds integers only and keeps its value as given; the second and third hold
  // doubles, one of them nested two arrays deep, and take the path that parses the text again.
  const std::vector<json> values = {
      json::array({{{"id", "a"}, {"start_ms", 0}, {"end_ms", 1000}, {"text", "発言"}}}),
      json::array({{{"id", "a"}, {"start_ms", 1000.0}, {"negative", -3}}}),
      {{"rows", json::array({json::array({2.0, 0.5, -0.0})})}, {"loaded", true}},
      json::array(),
      nullptr,
  };
  for (const json& value : values) {
    const RecordingPanelBlock block = RecordingPanelBlock::of(value);
    const json parsed = json::parse(block.text());
    // nlohmann compares an integer and a double by their numeric value, so this check alone would
    // still pass if 1000.0 had stayed in the block.
    EXPECT_EQ(block.value(), parsed) << block.text();
    // Written out, a double 1000.0 and the integer 1000 differ.
    EXPECT_EQ(block.value().dump(), parsed.dump()) << block.text();
    // Equality looks at the text only, so a block made of a value equals one made from its text.
    EXPECT_EQ(block, RecordingPanelBlock(block.text()));
  }
}

}  // namespace
}  // namespace norvale
