/*
 * Checks that a title update needs a complete, valid record and reaches only the item whose id and
 * workspace both match.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/home/MeetingPages.h"

namespace norvale {
namespace {

using nlohmann::json;

TEST(MeetingPages, UpdateVisibleTitleTakesOnlyAWholeRecordOfTheSameWorkspace) {
  MeetingPages pages;
  // The second item shares only the id with the record and the third only the workspace, so a
  // match on one field alone would show.
  pages.items = {{{"id", "a"}, {"workspace_id", "w"}, {"title", "old"}},
                 {{"id", "a"}, {"workspace_id", "other"}, {"title", "old"}},
                 {{"id", "b"}, {"workspace_id", "w"}, {"title", "old"}}};
  const json renamed = {{"id", "a"}, {"workspace_id", "w"}, {"title", "新しい題"}, {"version", 3}};
  for (const char* key : {"id", "workspace_id", "title", "version"}) {
    json incomplete = renamed;
    incomplete.erase(key);
    EXPECT_FALSE(pages.updateVisibleTitle(incomplete)) << key;
  }
  // 9007199254740992 is 2^53, one past the highest accepted version; `true` must not pass as 1.
  for (json version : {json(0), json(1.5), json(true), json(9007199254740992LL)}) {
    json bad = renamed;
    bad["version"] = version;
    EXPECT_FALSE(pages.updateVisibleTitle(bad)) << version;
  }
  // The refused records must have left the title alone.
  EXPECT_EQ(pages.items[0]["title"], "old");
  EXPECT_TRUE(pages.updateVisibleTitle(renamed));
  EXPECT_EQ(pages.items[0]["title"], "新しい題");
  EXPECT_EQ(pages.items[1]["title"], "old");
  EXPECT_EQ(pages.items[2]["title"], "old");
}

}  // namespace
}  // namespace norvale
