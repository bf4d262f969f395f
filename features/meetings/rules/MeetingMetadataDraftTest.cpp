/*
 * Exercises the draft without a network, in the two stages it works in. The first test damages one
 * part of a good record at a time and expects status 0 or a readable draft; the second edits a
 * good draft and expects a body or status 422. Values over a limit appear in both tables, because
 * they must pass the reading and fail only when the body is built.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/meetings/rules/MeetingMetadataDraft.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// The spaces around the title and the first label are deliberate: the title must keep them in a
// body and the label must lose them. The extra "id" must be ignored.
json record() {
  return json::parse(R"({"version":7,"title":" 週次定例 ","timezone":"Asia/Tokyo",
    "participant_labels":[" 佐藤 ","Tanaka"],"occurred_at":"2026-03-04T10:00:00+09:00",
    "self_attended":true,"id":"ignored"})");
}

std::string repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// Gives nothing when the record was read, otherwise the status of the HTTPFailure. An exception of
// another type escapes and fails the test.
std::optional<std::int64_t> readFailure(const json& value) {
  try {
    MeetingMetadataDraft draft(value);
    return std::nullopt;
  } catch (const HTTPFailure& failure) {
    return failure.status();
  }
}

TEST(MeetingMetadataDraft, ReadsTheRecordShapeOnly) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool readable;
  };
  const Case cases[] = {
      {"complete", [](json&) {}, true},
      {"version 0", [](json& r) { r["version"] = 0; }, false},
      {"version as text", [](json& r) { r["version"] = "7"; }, false},
      {"version 2^53", [](json& r) { r["version"] = 9007199254740992; }, false},
      {"no timezone", [](json& r) { r.erase("timezone"); }, false},
      {"title null", [](json& r) { r["title"] = nullptr; }, false},
      {"a label number",
       [](json& r) {
         // The elements are not all pairs, so nlohmann builds the array ["a", 1] and not an
         // object. The first label is accepted before the number is refused.
         r["participant_labels"] = {"a", 1};
       },
       false},
      {"labels missing", [](json& r) { r.erase("participant_labels"); }, false},
      // Limits are the body's business, not the reading's.
      {"a blank label", [](json& r) { r["participant_labels"] = {"  "}; }, true},
      {"an unknown zone", [](json& r) { r["timezone"] = "Mars/Olympus"; }, true},
  };
  for (const Case& c : cases) {
    json value = record();
    c.change(value);
    auto failure = readFailure(value);
    EXPECT_EQ(!failure.has_value(), c.readable) << c.name;
    // Status 0 sets an unreadable record apart from the 422 of a body that breaks a limit.
    if (failure) EXPECT_EQ(*failure, 0) << c.name;
  }
  json bare = record();
  bare.erase("occurred_at");
  bare["self_attended"] = 1;  // not a boolean: false
  MeetingMetadataDraft draft(bare);
  EXPECT_EQ(draft.occurredAt(), "");
  EXPECT_FALSE(draft.selfAttended());
  EXPECT_EQ(draft.expectedVersion(), 7);
}

TEST(MeetingMetadataDraft, BuildsTrimmedBodiesWithinTheLimits) {
  MeetingMetadataDraft draft(record());
  // Both sides are parsed JSON, so key order and spacing play no part in the comparison.
  EXPECT_EQ(draft.body(), json::parse(R"({"expected_version":7,"title":" 週次定例 ",
    "occurred_at":"2026-03-04T10:00:00+09:00","timezone":"Asia/Tokyo",
    "participant_labels":["佐藤","Tanaka"],"self_attended":true})"));
  // The new label loses its spaces and its line break; title, date and zone come from the draft.
  EXPECT_EQ(draft.attendeesBody({"  鈴木\n"}), json::parse(R"({"expected_version":7,
    "title":" 週次定例 ","occurred_at":"2026-03-04T10:00:00+09:00","timezone":"Asia/Tokyo",
    "participant_labels":["鈴木"]})"));

  struct Case {
    const char* name;
    std::function<void(MeetingMetadataDraft&)> change;
    // No value means body() must throw, while json(nullptr) means it must succeed and write a null
    // date. The two must not be merged.
    std::optional<json> occurredAt;  // the body's value when it can be built
  };
  const Case cases[] = {
      {"blank date is null", [](auto& d) { d.setOccurredAt(" \n "); }, json(nullptr)},
      {"fractional seconds", [](auto& d) { d.setOccurredAt("2026-03-04T01:00:00.5Z"); },
       json("2026-03-04T01:00:00.5Z")},
      {"a date without seconds", [](auto& d) { d.setOccurredAt("2026-03-04T10:00+09:00"); },
       std::nullopt},
      {"an unknown zone", [](auto& d) { d.setTimezone("Asia/Nowhere"); }, std::nullopt},
      {"title of 500 scalars", [](auto& d) { d.setTitle(repeat("議", 500)); },
       json("2026-03-04T10:00:00+09:00")},
      {"title of 501 scalars", [](auto& d) { d.setTitle(std::string(501, 'a')); }, std::nullopt},
      {"a blank label",
       [](auto& d) {
         // " \t" is not an empty string as set; it is refused because body() trims labels before
         // looking for empty ones.
         d.setParticipantLabels({"a", " \t"});
       },
       std::nullopt},
      {"a label of 200 scalars", [](auto& d) { d.setParticipantLabels({std::string(200, 'x')}); },
       json("2026-03-04T10:00:00+09:00")},
      {"a label of 201 scalars", [](auto& d) { d.setParticipantLabels({std::string(201, 'x')}); },
       std::nullopt},
      {"1001 labels", [](auto& d) { d.setParticipantLabels(std::vector<std::string>(1001, "x")); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A new draft for each case keeps one edit from reaching the next.
    MeetingMetadataDraft changed(record());
    c.change(changed);
    try {
      json body = changed.body();
      // A fatal assertion leaves the whole test, so a body built against expectation also ends the
      // remaining cases.
      ASSERT_TRUE(c.occurredAt) << c.name << " was built";
      EXPECT_EQ(body["occurred_at"], *c.occurredAt) << c.name;
    } catch (const HTTPFailure& failure) {
      EXPECT_FALSE(c.occurredAt) << c.name << " was refused";
      EXPECT_EQ(failure.status(), 422) << c.name;
    }
  }
  // The attendees body checks the other fields again.
  MeetingMetadataDraft badZone(record());
  badZone.setTimezone("Nowhere");
  EXPECT_THROW(badZone.attendeesBody({"a"}), HTTPFailure);
}

}  // namespace
}  // namespace norvale
