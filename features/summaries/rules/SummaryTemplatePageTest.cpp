/*
 * Checks which replies SummaryTemplatePage::parse accepts and what it keeps from them. Small
 * builders make a valid item and a valid page, and a table then changes one detail per row, so a
 * refusal can be traced to that detail. A second test reads the fields of accepted pages, with and
 * without an account.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/summaries/rules/SummaryTemplateFailure.h"
#include "features/summaries/rules/SummaryTemplatePage.h"

namespace norvale {
namespace {

using nlohmann::json;

// Serves both as the actor handed to parse and as the owner_id in listedMine, so the two match.
const char kPageActor[] = "9b2c7f1e-5a4d-4c3b-8e2f-1a0b9c8d7e6f";

// The number fills the last group as twelve hex digits, so 1 ends in 000000000001 and different
// small numbers give different ids. The text takes 36 characters plus the terminating zero, which
// fits the 40 bytes.
std::string pageItemID(std::size_t n) {
  char id[40];
  std::snprintf(id, sizeof id, "3f2504e0-4f89-41d3-9a0c-%012zx", n);
  return id;
}

// An item that is accepted as it stands in "DISCOVER". It is curated and not saved, so "MINE"
// refuses it until a case sets saved to true.
json listedCurated(std::size_t n) {
  return {{"id", pageItemID(n)},
          {"version", 1},
          {"owner_id", nullptr},
          {"origin", "CURATED"},
          {"saved", false},
          {"can_edit", false},
          {"saved_version", 0},
          {"contents",
           {{"name", "定例会議"},
            {"description", ""},
            {"icon", "calendar"},
            {"category", "TEAM"},
            {"model_policy", {{"mode", "AUTO"}, {"model_id", nullptr}}},
            {"sharing", "WORKSPACE"},
            {"kind", "TEMPLATE"},
            {"target", "SINGLE"},
            {"structure",
             {{"meeting_context", "毎週の定例会議"},
              {"sections", json::array({{{"id", "aaaaaaaa-0000-4000-8000-000000000001"},
                                         {"title", "議題"},
                                         {"instruction", "まとめる"}}})}}}}}};
}

// Origin, owner, edit right and sharing change together to turn the curated item into one of the
// account's own. It stays unsaved, so "MINE" can accept it by its origin alone.
json listedMine(std::size_t n) {
  json object = listedCurated(n);
  object["origin"] = "USER";
  object["owner_id"] = kPageActor;
  object["can_edit"] = true;
  object["contents"]["sharing"] = "PRIVATE";
  return object;
}

// Numbers run from 1, so items[0] has the id pageItemID(1), and no two items share an id unless a
// case makes them. Starting from json::array() keeps "items" a list even when count is 0, where a
// default json value would be null.
json listPage(std::size_t count, const std::function<json(std::size_t)>& item = listedCurated) {
  json items = json::array();
  for (std::size_t n = 1; n <= count; ++n) items.push_back(item(n));
  return {{"items", items}, {"next_cursor", nullptr}};
}

// Takes the object by value and returns the edited copy, which lets a table row describe its
// change in a single expression.
json changed(json object, const std::function<void(json&)>& change) {
  change(object);
  return object;
}

TEST(SummaryTemplatePage, AcceptsOnlyAWholePageOfTheTab) {
  struct Case {
    const char* name;
    json reply;
    const char* tab;
    bool withActor;
    bool accepted;
  };
  // Every character is a single ASCII byte, so the length in bytes equals the number of scalars
  // and the string sits exactly on kMaximumCursorScalars. One more character crosses the limit.
  const std::string longest(2048, 'c');
  const Case cases[] = {
      {"an empty page", listPage(0), "DISCOVER", true, true},
      {"twenty items", listPage(20), "DISCOVER", true, true},
      {"twenty-one items", listPage(21), "DISCOVER", true, false},
      {"an extra key", changed(listPage(1), [](json& r) { r["total"] = 1; }), "DISCOVER", true,
       false},
      {"no next_cursor", changed(listPage(1), [](json& r) { r.erase("next_cursor"); }), "DISCOVER",
       true, false},
      {"items not a list", changed(listPage(0), [](json& r) { r["items"] = json::object(); }),
       "DISCOVER", true, false},
      {"an item that is not an object",
       changed(listPage(0), [](json& r) { r["items"].push_back("x"); }), "DISCOVER", true, false},
      {"saved_available true", changed(listPage(1), [](json& r) { r["saved_available"] = true; }),
       "DISCOVER", true, true},
      {"saved_available false", changed(listPage(1), [](json& r) { r["saved_available"] = false; }),
       "DISCOVER", true, false},
      {"saved_available without an account",
       changed(listPage(1), [](json& r) { r["saved_available"] = true; }), "DISCOVER", false,
       false},
      {"a cursor of 2048 scalars",
       changed(listPage(1), [&](json& r) { r["next_cursor"] = longest; }), "DISCOVER", true, true},
      {"a cursor of 2049 scalars",
       changed(listPage(1), [&](json& r) { r["next_cursor"] = longest + "c"; }), "DISCOVER", true,
       false},
      {"an empty cursor", changed(listPage(1), [](json& r) { r["next_cursor"] = ""; }), "DISCOVER",
       true, false},
      {"a blank cursor", changed(listPage(1), [](json& r) { r["next_cursor"] = " \n"; }),
       "DISCOVER", true, false},
      {"a numeric cursor", changed(listPage(1), [](json& r) { r["next_cursor"] = 2; }), "DISCOVER",
       true, false},
      {"one item listed twice",
       changed(listPage(2), [](json& r) { r["items"][1]["id"] = r["items"][0]["id"]; }), "DISCOVER",
       true, false},
      {"one bad item refuses the page",
       changed(listPage(3), [](json& r) { r["items"][2]["version"] = 0; }), "DISCOVER", true,
       false},
      {"the account's own template in DISCOVER", listPage(1, listedMine), "DISCOVER", true, false},
      {"the account's own template in MINE", listPage(1, listedMine), "MINE", true, true},
      {"a curated template not saved in MINE", listPage(1), "MINE", true, false},
      {"a saved curated template in MINE",
       changed(listPage(1), [](json& r) { r["items"][0]["saved"] = true; }), "MINE", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the accepted and the refused "saved_available": true rows send the same reply; only the
    // presence of the actor differs.
    const std::optional<std::string> actor =
        c.withActor ? std::optional<std::string>(kPageActor) : std::nullopt;
    if (c.accepted) {
      EXPECT_NO_THROW(SummaryTemplatePage::parse(c.reply, c.tab, actor));
    } else {
      // The exception type matters: a JSON library exception escaping from parse, for instance
      // over a missing key, would fail the case.
      EXPECT_THROW(SummaryTemplatePage::parse(c.reply, c.tab, actor), SummaryTemplateFailure);
    }
  }
}

TEST(SummaryTemplatePage, KeepsTheItemsInOrderWithTheCursorAndTheCapability) {
  json reply = listPage(3);
  reply["next_cursor"] = "c1.2";
  reply["saved_available"] = true;
  const SummaryTemplatePage parsed = SummaryTemplatePage::parse(reply, "DISCOVER", kPageActor);
  // Stops the test here on a wrong size, since the lines below index up to items[2].
  ASSERT_EQ(parsed.items.size(), 3u);
  EXPECT_EQ(parsed.items[0].choice.id, pageItemID(1));
  EXPECT_EQ(parsed.items[2].choice.id, pageItemID(3));
  EXPECT_EQ(parsed.nextCursor, "c1.2");
  EXPECT_TRUE(parsed.savedAvailable);

  // The plain two-key reply is accepted without an account too. Its null next_cursor leaves
  // nextCursor empty, and the missing mark leaves savedAvailable false.
  const SummaryTemplatePage last =
      SummaryTemplatePage::parse(listPage(1), "DISCOVER", std::nullopt);
  EXPECT_FALSE(last.nextCursor);
  EXPECT_FALSE(last.savedAvailable);
}

}  // namespace
}  // namespace norvale
