/*
 * Checks the recovery budget, the gap text and the checks on session and meeting records. The
 * record tests are tables: each case takes a fresh copy of a record that passes, edits it, and
 * compares what the check did with an expected word. A helper turns the thrown exception into that
 * word, so a case can tell a refusal from a wait for reconnection and from a plain return. Tests
 * share constants and the baseline builder but no mutable state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/recording/rules/CaptureSessionRecords.h"
#include "features/recording/rules/ForwardGapDetails.h"
#include "features/recording/rules/InputRecoveryBudget.h"
#include "features/recording/stream/AudioReconnectNeeded.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace resilience_records_test {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// Nanoseconds in one second: the budget's readings and the results of instantNS are both counted
// in nanoseconds.
constexpr std::uint64_t kSecond = 1'000'000'000;
constexpr const char* kMeeting = "m-1";
// The session and device ids are well-formed UUIDs, because some checks parse the session id.
// Swapping one for another therefore tests the comparison and not the parsing; kMeeting is
// compared as plain text.
constexpr const char* kSession = "0f6b7c2a-1d2e-4f3a-8b4c-5d6e7f8a9b0c";
constexpr const char* kNewSession = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
constexpr const char* kDevice = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";

// What a call threw: the capture failure's kind, "reconnect" for
// AudioReconnectNeeded, "" when it returned.
std::string outcome(const std::function<void()>& call) {
  // An exception of another type is not caught here: it leaves the helper and fails the test.
  try {
    call();
  } catch (const AudioCaptureFailure& failure) {
    return std::string(AudioCaptureFailure::rawValue(failure.kind()));
  } catch (const AudioReconnectNeeded&) {
    return "reconnect";
  }
  return "";
}

// The baseline sits exactly on the boundary: server_now equals lease_expires_at, one written with
// a fraction and the other without. It passes as an expired lease only if both texts parse to the
// same instant and equality counts as expired.
json previousRecord() {
  return {{"id", kSession},
          {"meeting_id", kMeeting},
          {"device_id", kDevice},
          {"state", "ACTIVE"},
          {"capture_state", "RECORDING"},
          {"version", 4},
          {"capture_generation", 2},
          {"lease_expires_at", "2026-12-17T02:00:00.000Z"},
          {"server_now", "2026-12-17T02:00:00Z"}};
}

TEST(InputRecoveryBudget, ThreeRecoveriesInThirtySecondsThenTheOldestAgesOut) {
  InputRecoveryBudget budget;
  const std::uint64_t t = 100 * kSecond;
  EXPECT_TRUE(budget.admit(t));
  EXPECT_TRUE(budget.admit(t + 10 * kSecond));
  // Three readings fill the window, so the next call depends on the age of the first one.
  EXPECT_TRUE(budget.admit(t + 20 * kSecond));
  // The fourth within the window is refused and counts nothing.
  EXPECT_FALSE(budget.admit(t + 25 * kSecond));
  EXPECT_EQ(budget.readings().size(), 3u);
  // One nanosecond short of 30 s the first reading still counts.
  EXPECT_FALSE(budget.admit(t + 30 * kSecond - 1));
  // At exactly 30 s it no longer does.
  EXPECT_TRUE(budget.admit(t + 30 * kSecond));
  // The reading at t has dropped out and the new one is appended, so the list holds three again,
  // oldest first. Neither refused reading, at 25 s and just short of 30 s, appears in it.
  EXPECT_EQ(budget.readings(),
            (std::vector<std::uint64_t>{t + 10 * kSecond, t + 20 * kSecond, t + 30 * kSecond}));
  // Without the clear the next call would be refused: at t + 31 s the three readings are 21, 11
  // and 1 seconds old, all inside the window.
  budget.clear();
  EXPECT_TRUE(budget.admit(t + 31 * kSecond));
}

TEST(ForwardGapDetails, NamesSourceClockRoundedDeltaAndBound) {
  using Clock = AudioForwardGapWitness::Clock;
  struct Case {
    std::optional<AudioForwardGapWitness> witness;
    std::string text;
  };
  // Halves round away from zero, so 12.5 becomes 13 and -12.5 becomes -13, while 2.49 becomes 2. A
  // true last field adds "以上" (or more) to the number. NaN and 1e30 are written as "不明" (unknown)
  // in place of a number, and no witness gives an empty text.
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {AudioForwardGapWitness{AudioSource::microphone, Clock::hostPTS, 12.5, true},
       "（マイク・音声タイムスタンプ・13 ms以上）"},
      {AudioForwardGapWitness{AudioSource::microphone, Clock::hostPTS, -12.5, false},
       "（マイク・音声タイムスタンプ・-13 ms）"},
      {AudioForwardGapWitness{AudioSource::system, Clock::halSamplePosition, 2.49, false},
       "（アプリ音声・サンプル位置・2 ms）"},
      {AudioForwardGapWitness{AudioSource::system, Clock::callbackFallback, 1500, true},
       "（アプリ音声・受信時刻から推定したタイムスタンプ・1500 ms以上）"},
      {AudioForwardGapWitness{AudioSource::microphone, Clock::hostPTS,
                              std::numeric_limits<double>::quiet_NaN(), false},
       "（マイク・音声タイムスタンプ・不明 ms）"},
      {AudioForwardGapWitness{AudioSource::microphone, Clock::hostPTS, 1e30, true},
       "（マイク・音声タイムスタンプ・不明 ms以上）"},
  };
  for (const Case& c : cases) EXPECT_EQ(ForwardGapDetails::text(c.witness), c.text);
}

TEST(CaptureSessionRecords, InstantsWithAndWithoutFractionsAndOffsets) {
  const auto at = [](json value) { return CaptureSessionRecords::instantNS({{"t", value}}, "t"); };
  const std::int64_t base = *at("2026-12-17T02:00:00Z");
  // An absolute count pins the epoch and the unit; the comparisons with base below would still
  // agree if every result were shifted alike.
  EXPECT_EQ(base, 1'797'472'800LL * kSecond);
  EXPECT_EQ(at("2026-12-17T02:00:00.000Z"), base);
  EXPECT_EQ(at("2026-12-17T02:00:00.5Z"), base + 500'000'000);
  EXPECT_EQ(at("2026-12-17T02:00:00.000000001Z"), base + 1);
  EXPECT_EQ(at("2026-12-17T11:00:00+09:00"), base);
  EXPECT_EQ(at("2026-12-16T21:30:00-04:30"), base);
  // In order: a space for the "T", no offset, a point without digits, month 13, text after the
  // end, a number and a null. Each must give nullopt and not throw.
  for (const json& bad :
       {json("2026-12-17 02:00:00Z"), json("2026-12-17T02:00:00"), json("2026-12-17T02:00:00.Z"),
        json("2026-13-17T02:00:00Z"), json("2026-12-17T02:00:00Zjunk"), json(12), json(nullptr)}) {
    EXPECT_EQ(at(bad), std::nullopt) << bad.dump();
  }
  EXPECT_EQ(CaptureSessionRecords::instantNS(json::object(), "t"), std::nullopt);
  // Lower-case letters and a leap second are what the service may write.
  EXPECT_EQ(at("2026-12-17t02:00:00z"), base);
  // Second 60 counts as the first second of the next minute, so 01:59:60 is the same instant as
  // 02:00:00.
  EXPECT_EQ(at("2026-12-17T01:59:60Z"), base);
}

TEST(CaptureSessionRecords, InstantsOnlyOfRealDatesWithinANanosecondCount) {
  const auto at = [](json value) { return CaptureSessionRecords::instantNS({{"t", value}}, "t"); };
  // The day is checked against its month and year: February has no 31st, and 2025 is not a leap
  // year. The last line of this test shows that 29 February 2024 is accepted.
  EXPECT_EQ(at("2026-02-31T02:00:00Z"), std::nullopt);
  EXPECT_EQ(at("2025-02-29T02:00:00Z"), std::nullopt);
  // A signed 64-bit count of nanoseconds reaches about 292 years either side of 1970, roughly 1677
  // to 2262. The years 9999 and 1500 are real dates but do not fit, so they give nullopt and do
  // not wrap around.
  EXPECT_EQ(at("9999-12-31T23:59:59Z"), std::nullopt);
  EXPECT_EQ(at("1500-01-01T00:00:00Z"), std::nullopt);
  EXPECT_EQ(at("2024-02-29T00:00:00Z"), 1'709'164'800LL * kSecond);
}

TEST(CaptureSessionRecords, PreviousSessionIsOverOnlyByTheServicesClock) {
  struct Case {
    std::string name;
    std::function<void(json&)> edit;
    std::string outcome;
  };
  // The unedited record is expired and returns. One millisecond earlier means reconnect, and
  // 11:00:01+09:00 is 02:00:01 UTC, one second past the expiry. A record of the right session in a
  // state that proves no expiry is interrupted; a wrong identity or an unreadable expiry is
  // invalidReceipt.
  const std::vector<Case> cases = {
      {"active at its expiry", [](json&) {}, ""},
      {"active one millisecond before",
       [](json& r) { r["server_now"] = "2026-12-17T01:59:59.999Z"; }, "reconnect"},
      {"active after, offset written",
       [](json& r) { r["server_now"] = "2026-12-17T11:00:01+09:00"; }, ""},
      {"active but paused", [](json& r) { r["capture_state"] = "PAUSED"; }, "interrupted"},
      {"active without server time", [](json& r) { r.erase("server_now"); }, "interrupted"},
      {"ended abnormally at the expiry",
       [](json& r) {
         r["state"] = "ENDED_ABNORMAL";
         r["ended_at"] = "2026-12-17T02:00:00Z";
       },
       ""},
      {"ended abnormally a second later",
       [](json& r) {
         r["state"] = "ENDED_ABNORMAL";
         // An abnormal end must match the expiry exactly; even one second later it is refused.
         r["ended_at"] = "2026-12-17T02:00:01Z";
       },
       "interrupted"},
      {"ended abnormally, no end", [](json& r) { r["state"] = "ENDED_ABNORMAL"; }, "interrupted"},
      {"ended by the user", [](json& r) { r["state"] = "ENDED"; }, "interrupted"},
      {"no state", [](json& r) { r.erase("state"); }, "interrupted"},
      {"another session", [](json& r) { r["id"] = kNewSession; }, "invalidReceipt"},
      {"another meeting, ended",
       [](json& r) {
         r["meeting_id"] = "m-2";
         // Two things are wrong in this case on purpose. The expected invalidReceipt shows that
         // identity is judged before state, since the state alone would give interrupted.
         r["state"] = "ENDED";
       },
       "invalidReceipt"},
      {"another device", [](json& r) { r["device_id"] = kSession; }, "invalidReceipt"},
      {"no lease expiry", [](json& r) { r["lease_expires_at"] = "soon"; }, "invalidReceipt"},
  };
  for (const Case& c : cases) {
    json record = previousRecord();
    c.edit(record);
    EXPECT_EQ(outcome([&] {
                CaptureSessionRecords::verifyExpiredPrevious(record, kSession, kMeeting, kDevice);
              }),
              c.outcome)
        << c.name;
  }
}

TEST(CaptureSessionRecords, LeaseSnapshotMustStillDescribeThisRecording) {
  struct Case {
    std::string name;
    std::function<void(json&)> editRecord;
    std::function<void(json&)> editCurrent;
    std::string outcome;
  };
  const auto none = [](json&) {};
  // A difference in identity, state or generation is interrupted. A generation that is absent or
  // negative, on either side, is invalidState, because reading it fails before the two values can
  // be compared.
  const std::vector<Case> cases = {
      {"same recording", none, none, ""},
      {"other id", [](json& r) { r["id"] = kNewSession; }, none, "interrupted"},
      {"other meeting", [](json& r) { r["meeting_id"] = "m-2"; }, none, "interrupted"},
      {"other device", [](json& r) { r["device_id"] = "x"; }, none, "interrupted"},
      {"device of another type", [](json& r) { r["device_id"] = 7; }, none, "interrupted"},
      {"current without device", none, [](json& c) { c.erase("device_id"); }, "interrupted"},
      {"ended", [](json& r) { r["state"] = "ENDED"; }, none, "interrupted"},
      {"paused", [](json& r) { r["capture_state"] = "PAUSED"; }, none, "interrupted"},
      {"other generation", [](json& r) { r["capture_generation"] = 3; }, none, "interrupted"},
      {"no generation", [](json& r) { r.erase("capture_generation"); }, none, "invalidState"},
      {"negative generation", [](json& r) { r["capture_generation"] = -1; }, none, "invalidState"},
      {"current without generation", none, [](json& c) { c.erase("capture_generation"); },
       "invalidState"},
  };
  for (const Case& c : cases) {
    json record = previousRecord();
    // Both sides start equal, so each case shows the effect of one edit on one side.
    json current = previousRecord();
    c.editRecord(record);
    c.editCurrent(current);
    EXPECT_EQ(outcome([&] {
                CaptureSessionRecords::checkLeaseSnapshot(record, kSession, kMeeting, &current);
              }),
              c.outcome)
        << c.name;
  }
  // With no current recording there is no device to compare with, and the check refuses even a
  // perfect record.
  EXPECT_EQ(outcome([&] {
              CaptureSessionRecords::checkLeaseSnapshot(previousRecord(), kSession, kMeeting,
                                                        nullptr);
            }),
            "interrupted");
}

TEST(CaptureSessionRecords, UnusedSessionIsEndedOnlyWhenItIsANewLiveSessionOfThisDevice) {
  struct Case {
    std::string name;
    std::function<void(json&)> edit;
    bool ended;
  };
  const std::vector<Case> cases = {
      {"new live session", [](json&) {}, true},
      {"the prior session itself", [](json& r) { r["id"] = kSession; }, false},
      {"id not a UUID", [](json& r) { r["id"] = "abc"; }, false},
      {"other meeting", [](json& r) { r["meeting_id"] = "m-2"; }, false},
      {"other device", [](json& r) { r["device_id"] = kSession; }, false},
      {"ended", [](json& r) { r["state"] = "ENDED"; }, false},
      {"paused", [](json& r) { r["capture_state"] = "PAUSED"; }, false},
      {"version missing", [](json& r) { r.erase("version"); }, false},
      {"version a string", [](json& r) { r["version"] = "4"; }, false},
  };
  for (const Case& c : cases) {
    json record = previousRecord();
    // The baseline carries the prior session's id, which is itself a reason to get nothing.
    // Replacing it first lets each case fail for its own edit.
    record["id"] = kNewSession;
    c.edit(record);
    const auto end = CaptureSessionRecords::unusedSessionEnd(record, kSession, kMeeting, kDevice);
    EXPECT_EQ(end.has_value(), c.ended) << c.name;
    if (end) {
      EXPECT_EQ(end->id, kNewSession);
      // The whole body is compared, so an added or dropped field fails too. The 4 is the version
      // of the record passed in.
      EXPECT_EQ(end->body, json({{"expected_session_version", 4},
                                 {"expected_capture_state", "RECORDING"},
                                 {"action", "END"},
                                 {"reason", "USER"},
                                 {"input_unconfirmed", true},
                                 {"summary_choice", {{"mode", "SKIP"}}}}));
    }
  }
}

TEST(CaptureSessionRecords, ReadmissionMeetingAndReplyChecks) {
  // The check reads the id, workspace, generation and audio policy. The other fields are there as
  // a fuller record would carry them and have no effect on the result.
  const json meeting = {
      {"id", kMeeting},
      {"workspace_id", "w-1"},
      {"meeting_generation", 3},
      {"audio_policy", "DISCARD"},
      {"version", 8},
      {"can_manage", true},
      {"effective_access", {{"raw_read", true}, {"edit_note", true}, {"transcript_read", false}}}};
  struct Case {
    std::string name;
    std::function<void(json&)> edit;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"the same meeting", [](json&) {}, ""},
      {"another meeting", [](json& m) { m["id"] = "m-2"; }, "interrupted"},
      {"another workspace", [](json& m) { m["workspace_id"] = "w-2"; }, "interrupted"},
      {"generation moved", [](json& m) { m["meeting_generation"] = 4; }, "interrupted"},
      {"generation zero", [](json& m) { m["meeting_generation"] = 0; }, "interrupted"},
      {"generation a boolean", [](json& m) { m["meeting_generation"] = true; }, "interrupted"},
      {"generation a fraction", [](json& m) { m["meeting_generation"] = 3.5; }, "interrupted"},
      {"now retained", [](json& m) { m["audio_policy"] = "RETAIN"; }, "interrupted"},
  };
  for (const Case& c : cases) {
    json copy = meeting;
    c.edit(copy);
    EXPECT_EQ(
        outcome([&] { CaptureSessionRecords::checkReadmissionMeeting(copy, kMeeting, "w-1", 3); }),
        c.outcome)
        << c.name;
  }
  // The record itself is good here; it is the caller's missing generation that causes the refusal.
  EXPECT_EQ(outcome([&] {
              CaptureSessionRecords::checkReadmissionMeeting(meeting, kMeeting, "w-1",
                                                             std::nullopt);
            }),
            "interrupted");

  json reply = previousRecord();
  reply["id"] = kNewSession;
  EXPECT_EQ(outcome([&] {
              CaptureSessionRecords::checkReadmissionReply(reply, kSession, kMeeting, kDevice);
            }),
            "");
  // The previous session's own id, a text that is no UUID and a number are each refused, although
  // the meeting and device still match.
  for (const json& id : {json(kSession), json("not-a-uuid"), json(5)}) {
    reply["id"] = id;
    EXPECT_EQ(outcome([&] {
                CaptureSessionRecords::checkReadmissionReply(reply, kSession, kMeeting, kDevice);
              }),
              "invalidReceipt")
        << id.dump();
  }
}

}  // namespace resilience_records_test
}  // namespace norvale
