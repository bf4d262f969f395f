/*
 * Checks the reader of search replies by building one valid page in JSON and then bending it.
 * hit() and reply() give a page that passes as it stands, so a refusal can be put down to the one
 * thing a test changed. The first test reads the values of an accepted page, the second runs a
 * table of single edits, and the third covers the rules that need several hits: page size and
 * uniqueness.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/home/rules/SearchWire.h"
#include "features/search/values/SearchFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// Canonical lower-case UUIDs with hex letters in them, so the upper-case spelling in the table
// below really differs.
constexpr char kMeeting[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kOther[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char kSource[] = "16fd2706-8baf-433b-82eb-8c7fada847da";

// The snippet has six scalars and the match 3 to 5 covers 予算: offsets count scalars from zero, and
// the end is exclusive.
json hit(const char* meeting = kMeeting, const char* kind = "RAW", const char* source = kSource) {
  return {{"meeting_id", meeting},
          {"source_id", source},
          {"title", "予算会議"},
          {"occurred_at", "2024-05-01T10:00:00Z"},
          {"snippet", "来期の予算案"},
          {"source_kind", kind},
          {"source_revision", 3},
          {"match_start", 3},
          {"match_end", 5}};
}

json reply(std::vector<json> items, json cursor = nullptr) {
  return {{"items", json(std::move(items))}, {"next_cursor", std::move(cursor)}};
}

TEST(SearchWire, AcceptsAWellFormedPage) {
  // A TITLE hit names the meeting itself as its source, hence kOther twice.
  const auto [hits, cursor] =
      SearchWire::page(reply({hit(), hit(kOther, "TITLE", kOther)}, "next"), true);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(cursor, "next");
  EXPECT_EQ(hits[0].meetingID, kMeeting);
  EXPECT_EQ(hits[0].revision, 3);
  // The caption shows 10:00Z as 19:00, nine hours on, while occurredAt stays as received.
  EXPECT_EQ(hits[0].projection(std::nullopt), (json{{"id", hits[0].id},
                                                    {"title", "予算会議"},
                                                    {"snippet", "来期の予算案"},
                                                    {"sourceKind", "RAW"},
                                                    {"occurredAt", "2024-05-01T10:00:00Z"},
                                                    {"occurredCaption", "5月1日 19:00"},
                                                    {"matchStart", 3},
                                                    {"matchEnd", 5}}));
  // Ids are made at each reading, not taken from the reply: the same hit read again gets another
  // one.
  EXPECT_NE(hits[0].id, hits[1].id);
  const auto again = SearchWire::page(reply({hit()}), true);
  EXPECT_NE(again.first[0].id, hits[0].id);
  EXPECT_FALSE(again.second);
  EXPECT_TRUE(SearchWire::page(reply({}), true).first.empty());
}

TEST(SearchWire, EditsThatPassOrFail) {
  using Edit = std::function<void(json&)>;
  struct Case {
    const char* name;
    Edit edit;
    bool valid;
  };
  // Lifts an edit of one hit to an edit of the page, so both sorts fit in one table. The change is
  // captured by value because the returned function outlives this call.
  const auto item = [](std::function<void(json&)> change) {
    return [change](json& page) { change(page["items"][0]); };
  };
  // Several limits come as a pair, the last accepted value and the first refused one: a match may
  // end at 6 in the six-scalar snippet but not at 7.
  const Case cases[] = {
      {"third key", [](json& p) { p["extra"] = 1; }, false},
      {"tenth key", item([](json& h) { h["extra"] = 1; }), false},
      {"missing occurred_at", item([](json& h) { h.erase("occurred_at"); }), false},
      {"null occurred_at", item([](json& h) { h["occurred_at"] = nullptr; }), true},
      {"fraction and offset",
       item([](json& h) { h["occurred_at"] = "2024-05-01T10:00:00.123+09:00"; }), true},
      {"bare date", item([](json& h) { h["occurred_at"] = "2024-05-01"; }), false},
      {"empty cursor", [](json& p) { p["next_cursor"] = ""; }, false},
      {"4096-byte cursor", [](json& p) { p["next_cursor"] = std::string(4096, 'c'); }, true},
      {"4097-byte cursor", [](json& p) { p["next_cursor"] = std::string(4097, 'c'); }, false},
      {"numeric cursor", [](json& p) { p["next_cursor"] = 1; }, false},
      {"upper-case meeting",
       item([](json& h) { h["meeting_id"] = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }), false},
      {"no hyphens", item([](json& h) { h["source_id"] = "16fd27068baf433b82eb8c7fada847da"; }),
       false},
      {"empty match", item([](json& h) { h["match_end"] = 3; }), false},
      {"match to the end", item([](json& h) { h["match_end"] = 6; }), true},
      {"match past the end", item([](json& h) { h["match_end"] = 7; }), false},
      {"1200-scalar snippet", item([](json& h) {
         // Each あ takes three bytes in UTF-8, so this text has 3600 bytes and passes because the
         // limit counts scalars.
         std::string text;
         for (int i = 0; i < 1200; ++i) text += "あ";
         h["snippet"] = text;
       }),
       true},
      {"1201-scalar snippet", item([](json& h) { h["snippet"] = std::string(1201, 'a'); }), false},
      {"empty snippet", item([](json& h) { h["snippet"] = ""; }), false},
      {"NUL in snippet", item([](json& h) { h["snippet"] = std::string("来期\0予算", 10); }),
       false},
      {"500-scalar title", item([](json& h) { h["title"] = std::string(500, 't'); }), true},
      {"501-scalar title", item([](json& h) { h["title"] = std::string(501, 't'); }), false},
      {"empty title", item([](json& h) { h["title"] = ""; }), true},
      {"TITLE from another source", item([](json& h) { h["source_kind"] = "TITLE"; }), false},
      {"ALL is no hit kind", item([](json& h) { h["source_kind"] = "ALL"; }), false},
      {"revision 0", item([](json& h) { h["source_revision"] = 0; }), false},
      {"revision -1", item([](json& h) { h["source_revision"] = -1; }), false},
      {"revision 1.5", item([](json& h) { h["source_revision"] = 1.5; }), false},
      {"revision true", item([](json& h) { h["source_revision"] = true; }), false},
      {"revision text", item([](json& h) { h["source_revision"] = "3"; }), false},
      {"revision 2^53-1", item([](json& h) { h["source_revision"] = 9007199254740991LL; }), true},
  };
  for (const Case& c : cases) {
    // A fresh page keeps one edit from leaking into the next case. With a single hit, grouping
    // can't cause a refusal.
    json page = reply({hit()});
    c.edit(page);
    if (c.valid) {
      EXPECT_NO_THROW(SearchWire::page(page, true)) << c.name;
    } else {
      EXPECT_THROW(SearchWire::page(page, true), SearchFailure) << c.name;
    }
  }
}

TEST(SearchWire, SizeAndUniquenessRules) {
  // Fifty is within the page limit, so the refusal comes from the repeated hits and not from the
  // size.
  json fifty = json::array();
  for (int i = 0; i < 50; ++i) fifty.push_back(hit(kMeeting, "RAW", kSource));
  // Same meeting, kind and source twice: refused in either mode.
  EXPECT_THROW(SearchWire::page(reply(fifty.get<std::vector<json>>()), false), SearchFailure);
  json distinct = json::array();
  for (int i = 0; i < 51; ++i) {
    // Room for the 36 characters of a UUID and the closing NUL. The padded number makes each
    // source distinct: i = 7 ends in 000000000007.
    char source[37];
    std::snprintf(source, sizeof source, "00000000-0000-4000-8000-%012d", i);
    distinct.push_back(hit(kMeeting, "TRANSCRIPT", source));
  }
  EXPECT_THROW(SearchWire::page(reply(distinct.get<std::vector<json>>()), false),
               SearchFailure);  // 51
  // Dropping the last hit leaves 50 that pass, so the 51st was the sole reason for the refusal
  // above.
  distinct.erase(50);
  EXPECT_EQ(SearchWire::page(reply(distinct.get<std::vector<json>>()), false).first.size(), 50u);
  // One meeting through two kinds: only ungrouped.
  const json twoKinds = reply({hit(kMeeting, "RAW"), hit(kMeeting, "ENHANCED")});
  // Both hits share their source too; the kind alone tells them apart.
  EXPECT_NO_THROW(SearchWire::page(twoKinds, false));
  EXPECT_THROW(SearchWire::page(twoKinds, true), SearchFailure);
}

}  // namespace
}  // namespace norvale
