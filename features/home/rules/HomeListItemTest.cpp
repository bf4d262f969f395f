/*
 * Feeds five note records, from complete to badly typed, through homeListItems and checks the
 * fields of the items that come back. Two records have no string id, so three items remain and
 * items[1] is the record with id "c".
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/home/rules/HomeListItem.h"

namespace norvale {
namespace {

using nlohmann::json;

const char* const kUser = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(HomeListItem, ItemsFromServiceRecords) {
  const std::string longName(250, 'n');
  const std::vector<json> notes = {
      {{"id", "a"},
       {"title", "  定例  "},
       {"occurred_at", "2025-01-02T03:04:05Z"},
       {"created_at", "2025-01-01T00:00:00Z"},
       {"timezone", "Europe/Paris"},
       {"can_manage", true},
       {"author", {{"user_id", kUser}, {"display_name", "別名"}}}},
      {{"title", "no id"}},
      {{"id", "c"},
       {"title", " \n"},
       {"occurred_at", "yesterday"},
       {"created_at", "2024-12-31T15:00:00Z"},
       {"timezone", 9},
       {"can_manage", "true"},
       {"author", {{"user_id", "someone"}, {"display_name", longName}}}},
      {{"id", 4}},
      {{"id", "e"}, {"author", "not a dictionary"}},
  };
  const json items = homeListItems(notes, kUser);
  ASSERT_EQ(items.size(), 3u);
  // 03:04 UTC is 04:04 in Paris, one hour ahead in January. The title keeps its outer spaces, and
  // the author's own display name gives way to 自分.
  EXPECT_EQ(items[0], (json{{"id", "a"},
                            {"title", "  定例  "},
                            {"subtitle", "1月2日 04:04"},
                            {"occurredAt", "2025-01-02T03:04:05Z"},
                            {"createdAt", "2025-01-01T00:00:00Z"},
                            {"timezone", "Europe/Paris"},
                            {"author", "自分"},
                            {"canManage", true}}));
  // A title of nothing but whitespace counts as missing.
  EXPECT_EQ(items[1]["title"], "無題のノート");
  EXPECT_EQ(items[1]["occurredAt"], nullptr);
  EXPECT_EQ(items[1]["createdAt"], "2024-12-31T15:00:00Z");
  // "yesterday" is no date, so the creation time is captioned instead. The numeric timezone falls
  // back to Asia/Tokyo, where 15:00 UTC on December 31 is midnight on January 1.
  EXPECT_EQ(items[1]["subtitle"], "作成日 1月1日 00:00");
  EXPECT_EQ(items[1]["timezone"], "Asia/Tokyo");
  // The 250-letter name is cut to 200.
  EXPECT_EQ(items[1]["author"], std::string(200, 'n'));
  EXPECT_EQ(items[2]["subtitle"], "日時未設定");
  // Only a genuine true lets the note be managed (restored from the trash).
  EXPECT_EQ(items[1]["canManage"], false);
  EXPECT_EQ(items[2]["canManage"], false);
  EXPECT_EQ(items[2]["author"], "");
  // Signed out, nobody's notes are "mine".
  EXPECT_EQ(homeListItem({{"id", "x"}, {"author", {{"user_id", ""}}}}, "")->at("author"), "");
}

}  // namespace
}  // namespace norvale
