/*
 * Runs the recovery wire rules against tables of accepted and refused values. Small builders make
 * whole slot states, and a helper replaces or adds one key, so that a refused case usually differs
 * from an accepted one in a single point. The same states serve the tests of the reserved height
 * and of the clamped message, which ties those results back to the slot check.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "features/notes/document/rules/NoteRecoveryWire.h"

namespace norvale {
namespace {

// Covers both payload shapes, epoch alone and operation with epoch, and shows that neither is
// accepted in place of the other.
TEST(NoteRecoveryWire, CommandPayloads) {
  // A fragment without braces, so that each case can join it with its own epoch.
  const std::string op = R"("operation":"0f8fad5b-d9cb-469f-a165-70867728950e")";
  struct Case {
    const char* action;
    std::string payload;
    bool accepted;
  };
  // The epoch cases sit on the limits: 9007199254740991 passes and the next integer fails, as does
  // 0. A whole number written as 2.0 passes, but true does not stand for 1. RETRY_NOTE comes with
  // a well-formed payload, so only its name can cause the refusal.
  const Case cases[] = {
      {"RETRY_CONNECTION", R"({"epoch":1})", true},
      {"RETRY_CONNECTION", R"({"epoch":9007199254740991})", true},
      {"RETRY_CONNECTION", R"({"epoch":9007199254740992})", false},
      {"RETRY_CONNECTION", R"({"epoch":0})", false},
      {"RETRY_CONNECTION", R"({"epoch":true})", false},
      {"RETRY_CONNECTION", "{" + op + R"(,"epoch":1})", false},
      {"RETRY_NOTE_SAVE", "{" + op + R"(,"epoch":1})", true},
      {"LOAD_LATEST_NOTE", "{" + op + R"(,"epoch":2.0})", true},
      {"RETRY_NOTE_INPUT_RELEASE", "{" + op + R"(,"epoch":1})", true},
      {"RETRY_NOTE_SAVE", R"({"epoch":1})", false},
      {"RETRY_NOTE_SAVE", R"({"operation":"0F8FAD5B-D9CB-469F-A165-70867728950E","epoch":1})",
       false},
      {"RETRY_NOTE_SAVE", "{" + op + R"(,"epoch":1,"extra":null})", false},
      {"RETRY_NOTE", "{" + op + R"(,"epoch":1})", false},
  };
  for (const Case& c : cases) {
    // parse() throws on malformed JSON, so each payload must be valid JSON; a false result then
    // comes from command() and not from the parser.
    EXPECT_EQ(NoteRecoveryWire::command(c.action, nlohmann::json::parse(c.payload)), c.accepted)
        << c.action << " " << c.payload;
  }
  // A fifth action would fail here even if no case above names it.
  EXPECT_EQ(NoteRecoveryWire::actions().size(), 4u);
}

}  // namespace
}  // namespace norvale

namespace norvale {
namespace {

using nlohmann::json;

const char* const kRecoveryOperation = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Fills in all eight keys without error details. The phase and the two flags are not matched to
// each other, so refused combinations such as a busy UNAVAILABLE can be built as well.
json connectionState(std::string phase, bool busy, bool canRetry) {
  return {{"epoch", 3},           {"phase", phase},       {"busy", busy},
          {"message", ""},        {"errorCode", nullptr}, {"httpStatus", nullptr},
          {"requestID", nullptr}, {"canRetry", canRetry}};
}

// The code is a JSON value so that it can be null or text. The defaults offer no action, which
// each phase accepts as far as the two flags are concerned.
json recoveryState(std::string phase, json code = nullptr, bool canRetry = false,
                   bool canLoadLatest = false) {
  return {{"operation", kRecoveryOperation},
          {"epoch", 2},
          {"phase", phase},
          {"localRevision", 0},
          {"message", "保存できませんでした"},
          {"errorCode", code},
          {"httpStatus", nullptr},
          {"requestID", nullptr},
          {"canRetry", canRetry},
          {"canLoadLatest", canLoadLatest}};
}

// Works on its own copy, so a state passed by name stays unchanged. The index operator overwrites
// a present key and creates a missing one, which is how the "extra" cases get a key too many.
json with(json value, const char* key, json replacement) {
  value[key] = std::move(replacement);
  return value;
}

TEST(NoteRecoveryWire, ConnectionSlot) {
  struct Case {
    json value;
    bool accepted;
  };
  // Status 99 and 600 lie just outside the range. NOTE_SAVE_DELIVERY_FAILED is a known code, so
  // its refusal shows the rule against local codes in this slot. CHECKING passes alone but fails
  // with status 503, since a running check has no result. The final null shows that a value that
  // is no object gives false and does not throw.
  for (const Case& c : std::initializer_list<Case>{
           {connectionState("IDLE", false, false), true},
           {connectionState("CHECKING", true, false), true},
           {connectionState("CHECKING", false, false), false},
           {connectionState("UNAVAILABLE", true, false), false},
           {connectionState("UNAVAILABLE", false, true), true},
           {connectionState("REACHABLE", false, true), false},
           {with(connectionState("UNAVAILABLE", false, true), "httpStatus", 503), true},
           {with(connectionState("UNAVAILABLE", false, true), "httpStatus", 99), false},
           {with(connectionState("UNAVAILABLE", false, true), "httpStatus", 600), false},
           {with(connectionState("CHECKING", true, false), "httpStatus", 503), false},
           {with(connectionState("IDLE", false, false), "epoch", 0), false},
           {with(connectionState("IDLE", false, false), "epoch", true), false},
           {with(connectionState("IDLE", false, false), "busy", 0), false},
           {with(connectionState("UNAVAILABLE", false, true), "errorCode", "CONNECTION_LOST"),
            true},
           {with(connectionState("UNAVAILABLE", false, true), "errorCode",
                 "NOTE_SAVE_DELIVERY_FAILED"),
            false},
           {with(connectionState("UNAVAILABLE", false, true), "requestID",
                 "0F8FAD5B-D9CB-469F-A165-70867728950E"),
            false},
           {with(connectionState("IDLE", false, false), "message", std::string(501, 'x')), false},
           {with(connectionState("IDLE", false, false), "extra", 1), false},
           {json(nullptr), false},
       }) {
    // The dumped value names the failing case, as the table has no labels.
    EXPECT_EQ(NoteRecoveryWire::connection(c.value), c.accepted) << c.value.dump();
  }
}

TEST(NoteRecoveryWire, RecoverySlot) {
  struct Case {
    json value;
    bool accepted;
  };
  // The hidden cases show that the epoch is free while a single space as message is refused.
  // Further down, pairs differ in one flag: a delivery failure is refused with a retry and
  // accepted without one. CONNECTION_LOST under INPUT_RELEASE and a history code under CONFLICT
  // are listed codes in the wrong phase.
  for (const Case& c : std::initializer_list<Case>{
           {NoteRecoveryWire::hidden(), true},
           {with(NoteRecoveryWire::hidden(), "epoch", 9), true},
           {with(NoteRecoveryWire::hidden(), "message", " "), false},
           {with(NoteRecoveryWire::hidden(), "epoch", 0), false},
           {recoveryState("UNKNOWN", "NOTE_SAVE_OUTCOME_UNKNOWN", true, true), true},
           {recoveryState("UNKNOWN", "NOTE_SAVE_DELIVERY_FAILED", true), false},
           {recoveryState("UNKNOWN", "NOTE_SAVE_DELIVERY_FAILED", false, true), true},
           {recoveryState("REJECTED", "NOTE_SAVE_REJECTED", true), false},
           {recoveryState("REJECTED", "NOTE_SAVE_REJECTED", false, true), true},
           {recoveryState("RETRYING"), true},
           {recoveryState("APPLYING", nullptr, false, true), false},
           {recoveryState("INPUT_RELEASE", "NOTE_INPUT_RELEASE_BLOCKED", true), false},
           {recoveryState("INPUT_RELEASE", "NOTE_INPUT_RELEASE_UNCONFIRMED", true, true), true},
           {recoveryState("UNKNOWN", "NOTE_INPUT_RELEASE_UNCONFIRMED"), false},
           {recoveryState("INPUT_RELEASE", "CONNECTION_LOST"), false},
           {recoveryState("HISTORY_CONFLICT", "NOTE_HISTORY_REMOTE_CONFLICT", false, true), true},
           {recoveryState("HISTORY_CONFLICT", "NOTE_HISTORY_REMOTE_UNSUPPORTED"), false},
           {recoveryState("HISTORY_UNSUPPORTED", "NOTE_HISTORY_REMOTE_UNSUPPORTED", true), false},
           {recoveryState("CONFLICT", "NOTE_HISTORY_REMOTE_CONFLICT"), false},
           {with(recoveryState("UNKNOWN"), "operation", "0F8FAD5B-D9CB-469F-A165-70867728950E"),
            false},
           {with(recoveryState("UNKNOWN"), "localRevision", nullptr), false},
           {with(recoveryState("UNKNOWN"), "errorCode", "SOMETHING_ELSE"), false},
       }) {
    EXPECT_EQ(NoteRecoveryWire::recovery(c.value), c.accepted) << c.value.dump();
  }
}

TEST(NoteRecoveryWire, NoticeClearance) {
  const json hidden = NoteRecoveryWire::hidden();
  const json unavailable = connectionState("UNAVAILABLE", false, true);
  const json idle = connectionState("IDLE", false, false);
  // Without a note nothing is reserved, although both notices would otherwise ask for room.
  EXPECT_EQ(NoteRecoveryWire::noticeClearance(false, true, recoveryState("UNKNOWN"), unavailable),
            0);
  // The recovery notice does not wait for startup to finish.
  EXPECT_EQ(NoteRecoveryWire::noticeClearance(true, false, recoveryState("UNKNOWN"), idle), 160);
  // An empty object has no phase, so it does not count as hidden.
  EXPECT_EQ(NoteRecoveryWire::noticeClearance(true, true, json::object(), idle), 160);
  // The connection notice does wait for startup; the next expectation changes only that flag and
  // gets 96.
  EXPECT_EQ(NoteRecoveryWire::noticeClearance(true, false, hidden, unavailable), 0);
  EXPECT_EQ(NoteRecoveryWire::noticeClearance(true, true, hidden, unavailable), 96);
  EXPECT_EQ(NoteRecoveryWire::noticeClearance(true, true, hidden,
                                              connectionState("CHECKING", true, false)),
            96);
  EXPECT_EQ(NoteRecoveryWire::noticeClearance(true, true, hidden, idle), 0);
  // Comparing the titles is enough to show which of the two texts the flag selects.
  EXPECT_EQ(NoteRecoveryWire::discardNotice(false).first,
            "保存結果を確認できていない原稿があります");
  EXPECT_EQ(NoteRecoveryWire::discardNotice(true).first, "この画面の原稿から移動しますか？");
}

}  // namespace
}  // namespace norvale

namespace norvale {
namespace {

using nlohmann::json;

TEST(NoteRecoveryWire, NoticeMetadataIsAlwaysSlotSafe) {
  const std::string upperID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string lowerID = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::optional<std::string> code;
    std::optional<std::int64_t> status;
    std::optional<std::string> requestID;
    json expectedCode;
    json expectedStatus;
    json expectedRequest;
  };
  // Each field is judged apart from the others: RATE_LIMITED is replaced by the fallback while its
  // status 429 stays and its upper-case id becomes null. An absent code stays null and does not
  // take the fallback.
  const Case cases[] = {
      {"EDIT_CONFLICT", 409, lowerID, "EDIT_CONFLICT", 409, lowerID},
      {"NOTE_SAVE_DELIVERY_FAILED", std::nullopt, std::nullopt, "NOTE_SAVE_DELIVERY_FAILED",
       nullptr, nullptr},
      {"RATE_LIMITED", 429, upperID, "NOTE_SAVE_OUTCOME_UNKNOWN", 429, nullptr},
      {std::nullopt, 600, "not-an-id", nullptr, nullptr, nullptr},
      {"", 99, "", "NOTE_SAVE_OUTCOME_UNKNOWN", nullptr, nullptr},
      {"CONNECTION_TIMEOUT", 100, std::nullopt, "CONNECTION_TIMEOUT", 100, nullptr},
  };
  for (const Case& c : cases) {
    const json metadata = NoteRecoveryWire::noticeMetadata(
        c.code, "保存できませんでした。", c.status, c.requestID, "NOTE_SAVE_OUTCOME_UNKNOWN");
    EXPECT_EQ(metadata.at("errorCode"), c.expectedCode);
    EXPECT_EQ(metadata.at("httpStatus"), c.expectedStatus);
    EXPECT_EQ(metadata.at("requestID"), c.expectedRequest);
    EXPECT_EQ(metadata.at("message"), "保存できませんでした。");
    // The slot checks refuse unknown keys, so a fifth one here would matter.
    EXPECT_EQ(metadata.size(), 4u);
  }
}

TEST(NoteRecoveryWire, ClampMessageKeepsWholeCharactersWithin500Scalars) {
  const std::string combined = "e\xCC\x81";  // two scalars, one character
  std::string long499 = std::string(499, 'a');
  // 499 letters and a two-scalar character make 501. A cut at 500 would part the letter from its
  // accent, so the whole character goes and 499 scalars remain.
  EXPECT_EQ(NoteRecoveryWire::clampMessage(long499 + combined), long499);
  // 498 + 2 is exactly 500, so nothing is cut.
  EXPECT_EQ(NoteRecoveryWire::clampMessage(std::string(498, 'a') + combined),
            std::string(498, 'a') + combined);
  EXPECT_EQ(NoteRecoveryWire::clampMessage(std::string(2000, 'x')), std::string(500, 'x'));
  // The explicit length 3 is needed, because a string built from the literal alone would end at
  // the NUL.
  EXPECT_EQ(NoteRecoveryWire::clampMessage(std::string("a\0b", 3)), "ab");
  // Neither byte can occur in UTF-8, so the whole text is dropped and not just the bad bytes.
  EXPECT_EQ(NoteRecoveryWire::clampMessage("\xFF\xFE"), "");
  // Every clamped message fits a recovery notice.
  json notice = recoveryState("UNKNOWN");
  notice["message"] = NoteRecoveryWire::clampMessage(std::string(3000, 'a') + "会議" + combined);
  EXPECT_TRUE(NoteRecoveryWire::recovery(notice));
}

}  // namespace
}  // namespace norvale
