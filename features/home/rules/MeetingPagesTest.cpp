#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/home/rules/MeetingPages.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using nlohmann::json;

TEST(MeetingPages, UpdateVisibleTitleTakesOnlyAWholeRecordOfTheSameWorkspace) {
  MeetingPages pages;
  pages.items = {{{"id", "a"}, {"workspace_id", "w"}, {"title", "old"}},
                 {{"id", "a"}, {"workspace_id", "other"}, {"title", "old"}},
                 {{"id", "b"}, {"workspace_id", "w"}, {"title", "old"}}};
  const json renamed = {{"id", "a"}, {"workspace_id", "w"}, {"title", "新しい題"}, {"version", 3}};
  for (const char* key : {"id", "workspace_id", "title", "version"}) {
    json incomplete = renamed;
    incomplete.erase(key);
    EXPECT_FALSE(pages.updateVisibleTitle(incomplete)) << key;
  }
  for (json version : {json(0), json(1.5), json(true), json(9007199254740992LL)}) {
    json bad = renamed;
    bad["version"] = version;
    EXPECT_FALSE(pages.updateVisibleTitle(bad)) << version;
  }
  EXPECT_EQ(pages.items[0]["title"], "old");
  EXPECT_TRUE(pages.updateVisibleTitle(renamed));
  EXPECT_EQ(pages.items[0]["title"], "新しい題");
  EXPECT_EQ(pages.items[1]["title"], "old");
  EXPECT_EQ(pages.items[2]["title"], "old");
}

const char* const kIDs[] = {"0f8fad5b-d9cb-469f-a165-70867728950e",
                            "7c9e6679-7425-40de-944b-e07fc1f90ae7",
                            "16fd2706-8baf-433b-82eb-8c7fada847da"};

json page(std::initializer_list<const char*> ids, json cursor = nullptr) {
  json items = json::array();
  for (const char* id : ids) items.push_back({{"id", id}, {"lifecycle", "ACTIVE"}});
  return {{"items", items}, {"next_cursor", cursor}};
}

// Readers keep what they derived from the list while its stamp is unchanged,
// so every change of the items must give a new stamp, and nothing else may.
TEST(MeetingPages, EveryChangeOfTheItemsGivesANewStamp) {
  MeetingPages pages;
  std::int64_t generation = pages.reset();
  std::uint64_t last = pages.stamp;
  const auto changed = [&](const char* step) {
    EXPECT_NE(pages.stamp, last) << step;
    last = pages.stamp;
  };
  const auto kept = [&](const char* step) { EXPECT_EQ(pages.stamp, last) << step; };

  ASSERT_TRUE(pages.accept(page({kIDs[0]}, "c1"), generation, false));
  changed("first page");
  EXPECT_FALSE(pages.accept(page({kIDs[1]}), generation - 1, false));
  kept("a page of an older fetch");
  EXPECT_THROW(pages.accept(page({"not-a-uuid"}), generation, false), HTTPFailure);
  kept("a page off its shape");
  EXPECT_FALSE(pages.updateVisibleTitle(
      {{"id", kIDs[0]}, {"workspace_id", "w"}, {"title", "t"}, {"version", 1}}));
  kept("a title for no listed item");
  pages.items[0]["workspace_id"] = "w";  // set up the next step only
  last = pages.stamp;
  ASSERT_TRUE(pages.updateVisibleTitle(
      {{"id", kIDs[0]}, {"workspace_id", "w"}, {"title", "t"}, {"version", 1}}));
  changed("a renamed item");

  const MeetingPages committed = pages;
  generation = pages.beginRefresh(std::nullopt, true);
  kept("a refresh that keeps the items");
  ASSERT_TRUE(pages.failed(generation, true));
  kept("a failure that keeps them as stale");
  generation = pages.beginRefresh(HomeListView::trash, false);
  changed("a refresh of another view");
  ASSERT_TRUE(pages.failed(generation, false));
  changed("a failure that empties the list");
  pages.restoreCommitted(committed);
  changed("the committed list put back");

  MeetingPages staging = pages;
  generation = pages.beginRefresh(std::nullopt, true);
  const std::int64_t staged = staging.beginRefresh(std::nullopt, false);
  ASSERT_TRUE(staging.accept(page({kIDs[2]}), staged, false));
  ASSERT_TRUE(pages.commitRefresh(staging, generation));
  changed("a committed refresh");
  pages.reset();
  changed("a reset");
}

// A page more is marked as an append to the list it extends, so a copy of
// that list follows it by the new items alone; any other change leaves no
// mark, and a copy that is not that list does not follow.
TEST(MeetingPages, ACopyFollowsAPageMoreByItsNewItemsAlone) {
  MeetingPages pages;
  const std::int64_t generation = pages.reset();
  ASSERT_TRUE(pages.accept(page({kIDs[0]}, "c1"), generation, false));
  // After a reset the first page extends an empty list.
  ASSERT_TRUE(pages.appended);
  EXPECT_EQ(pages.appended->fromCount, 0u);
  const MeetingPages before = pages;
  ASSERT_TRUE(pages.accept(page({kIDs[1], kIDs[0]}, "c2"), generation, false));
  ASSERT_TRUE(pages.appended);
  EXPECT_EQ(pages.appended->fromStamp, before.stamp);
  EXPECT_EQ(pages.appended->fromCount, 1u);

  MeetingPages copy = before;
  ASSERT_TRUE(copy.followAppend(pages));
  EXPECT_EQ(copy.items, pages.items);
  EXPECT_EQ(copy.stamp, pages.stamp);
  EXPECT_EQ(copy.cursor, pages.cursor);
  EXPECT_EQ(copy.generation, pages.generation);
  // Once followed, it is no longer the list the page was appended to.
  EXPECT_FALSE(copy.followAppend(pages));

  MeetingPages other = before;
  other.reset();
  EXPECT_FALSE(other.followAppend(pages));
  EXPECT_TRUE(other.items.empty());

  ASSERT_TRUE(pages.accept(page({kIDs[2]}), pages.beginRefresh(std::nullopt, true), false));
  EXPECT_FALSE(pages.appended) << "a refreshed first page replaces";
}

// A page's ids are checked against the items of the value taking it, also
// when copies of one list take different pages in turn (they share what
// they gathered of the ids until one of them changes).
TEST(MeetingPages, CopiesThatTakeDifferentPagesEachSkipOnlyTheirOwnIDs) {
  MeetingPages pages;
  const std::int64_t generation = pages.reset();
  ASSERT_TRUE(pages.accept(page({kIDs[0]}, "c1"), generation, false));
  MeetingPages copy = pages;
  ASSERT_TRUE(pages.accept(page({kIDs[1]}, "c2"), generation, false));
  // The copy never held kIDs[1]: it takes it, and skips its own kIDs[0].
  ASSERT_TRUE(copy.accept(page({kIDs[1], kIDs[0]}, "c2"), generation, false));
  ASSERT_EQ(copy.items.size(), 2u);
  EXPECT_EQ(copy.items[1]["id"], kIDs[1]);
  // And the first value still skips what it holds and takes what it lacks.
  ASSERT_TRUE(pages.accept(page({kIDs[1], kIDs[2], kIDs[0]}), generation, false));
  ASSERT_EQ(pages.items.size(), 3u);
  EXPECT_EQ(pages.items[2]["id"], kIDs[2]);
  // A list put back from another value checks against the items it now has.
  MeetingPages restored;
  restored.restoreCommitted(copy);
  ASSERT_TRUE(restored.accept(page({kIDs[2], kIDs[1]}), restored.generation, false));
  ASSERT_EQ(restored.items.size(), 3u);
  EXPECT_EQ(restored.items[2]["id"], kIDs[2]);
}

TEST(MeetingPages, AcceptRefusesPagesOffTheirShapeAndChangesNothing) {
  json tooMany = page({});
  for (int i = 0; i < 101; ++i) tooMany["items"].push_back({{"id", kIDs[0]}});
  json noID = page({kIDs[0]});
  noID["items"][0].erase("id");
  json noCursor = page({kIDs[0]});
  noCursor.erase("next_cursor");
  const json bad[] = {tooMany,
                      noID,
                      page({"not-a-uuid"}),
                      page({"0F8FAD5B-D9CB-469F-A165-70867728950E"}),
                      noCursor,
                      page({kIDs[0]}, 7),
                      json::array(),
                      {{"items", json::array({"x"})}, {"next_cursor", nullptr}}};
  MeetingPages pages;
  const std::int64_t generation = pages.reset(HomeListView::all);
  ASSERT_TRUE(pages.accept(page({kIDs[1]}, "c1"), generation, false));
  for (const json& reply : bad) {
    try {
      pages.accept(reply, generation, false);
      ADD_FAILURE() << reply.dump();
    } catch (const HTTPFailure& failure) {
      EXPECT_EQ(failure.status(), 0);
      EXPECT_FALSE(failure.safeCode());
    }
    EXPECT_EQ(pages.items.size(), 1u);
    EXPECT_EQ(pages.cursor, "c1");
  }
  // An older generation is not even read.
  EXPECT_FALSE(pages.accept(json::array(), generation - 1, false));
  json hundred = page({});
  for (int i = 0; i < 100; ++i) hundred["items"].push_back({{"id", kIDs[2]}});
  EXPECT_TRUE(pages.accept(hundred, generation, false));
}

TEST(MeetingPages, AcceptAppendsNewIDsAndKeepsTheFirstCopy) {
  MeetingPages pages;
  const std::int64_t generation = pages.reset();
  ASSERT_TRUE(pages.accept(page({kIDs[0], kIDs[1]}, "c1"), generation, false));
  json next = page({kIDs[1], kIDs[2], kIDs[2]});
  next["items"][0]["title"] = "newer";
  ASSERT_TRUE(pages.accept(next, generation, false));
  ASSERT_EQ(pages.items.size(), 3u);
  EXPECT_EQ(pages.items[1]["id"], kIDs[1]);
  EXPECT_FALSE(pages.items[1].contains("title"));
  EXPECT_EQ(pages.items[2]["id"], kIDs[2]);
  EXPECT_FALSE(pages.cursor);
  ASSERT_TRUE(pages.accept(page({kIDs[2]}), generation, true));
  EXPECT_EQ(pages.items.size(), 1u);
}

TEST(MeetingPages, RefreshFailureAndCommit) {
  MeetingPages visible;
  std::int64_t generation = visible.beginRefresh("scope-1", HomeListView::all, false);
  ASSERT_TRUE(visible.accept(page({kIDs[0], kIDs[1]}, "c1"), generation, false));

  // A preserving refresh keeps what is shown until its first page, which
  // replaces even when not asked to.
  generation = visible.beginRefresh("scope-1", HomeListView::all, true);
  EXPECT_EQ(visible.items.size(), 2u);
  EXPECT_FALSE(visible.cursor);
  EXPECT_TRUE(visible.replacingFirstPage);
  ASSERT_TRUE(visible.failed(generation, true));
  EXPECT_TRUE(visible.stale);
  EXPECT_EQ(visible.items.size(), 2u);
  EXPECT_FALSE(visible.failed(generation - 1, true));

  // A refresh staged in a copy under the same scope key commits.
  MeetingPages staging;
  const std::int64_t staged = staging.beginRefresh("scope-1", HomeListView::all, false);
  ASSERT_TRUE(staging.accept(page({kIDs[2]}, "c2"), staged, false));
  EXPECT_TRUE(visible.commitRefresh(staging, generation));
  EXPECT_EQ(visible.items.size(), 1u);
  EXPECT_EQ(visible.cursor, "c2");
  EXPECT_FALSE(visible.stale);
  EXPECT_EQ(visible.generation, generation);

  // Not after the visible list moved on, nor under another scope or view.
  MeetingPages otherScope = staging;
  otherScope.scope = "scope-2";
  EXPECT_FALSE(visible.commitRefresh(otherScope, generation));
  MeetingPages otherView = staging;
  otherView.view = HomeListView::trash;
  EXPECT_FALSE(visible.commitRefresh(otherView, generation));
  const std::int64_t afterReset = visible.reset();
  EXPECT_FALSE(visible.commitRefresh(staging, generation));
  EXPECT_TRUE(visible.items.empty());
  EXPECT_FALSE(visible.scope);

  // Retaining with nothing shown leaves an empty, fresh list.
  EXPECT_TRUE(visible.failed(afterReset, true));
  EXPECT_FALSE(visible.stale);

  const std::int64_t restored = visible.restoreCommitted(staging);
  EXPECT_EQ(restored, afterReset + 1);
  EXPECT_EQ(visible.scope, "scope-1");
  EXPECT_EQ(visible.items.size(), 1u);
  EXPECT_FALSE(visible.replacingFirstPage);
}

TEST(MeetingPages, BeginRefreshKeepsOrDropsItems) {
  struct Case {
    std::optional<HomeListView> view;
    bool preserving;
    std::size_t items;
    bool stale;
  };
  const Case cases[] = {{std::nullopt, true, 1, true},
                        {HomeListView::all, true, 1, true},
                        {HomeListView::trash, true, 0, false},
                        {std::nullopt, false, 0, false}};
  for (const Case& c : cases) {
    MeetingPages pages;
    pages.scope = "scope-1";
    pages.items = {{{"id", kIDs[0]}}};
    pages.stale = true;
    pages.cursor = "c";
    const std::int64_t generation = pages.beginRefresh(c.view, c.preserving);
    EXPECT_EQ(generation, 1);
    EXPECT_EQ(pages.items.size(), c.items);
    EXPECT_EQ(pages.stale, c.stale);
    EXPECT_EQ(pages.scope.has_value(), c.items == 1);
    EXPECT_EQ(pages.view, c.view.value_or(HomeListView::all));
    EXPECT_FALSE(pages.cursor);
    EXPECT_TRUE(pages.replacingFirstPage);
  }
}

TEST(MeetingPages, TitleUpdateYieldsToANewerListedVersionAndCanOpen) {
  MeetingPages pages;
  pages.items = {{{"id", "a"}, {"workspace_id", "w"}, {"title", "old"}, {"version", 5}},
                 {{"id", "a"}, {"workspace_id", "w"}, {"title", "second"}},
                 {{"id", "b"}, {"workspace_id", "w"}, {"title", "old"}, {"lifecycle", "ACTIVE"}},
                 {{"id", "c"}, {"lifecycle", "TRASHED"}}};
  json renamed = {{"id", "a"}, {"workspace_id", "w"}, {"title", "new"}, {"version", 4}};
  EXPECT_FALSE(pages.updateVisibleTitle(renamed));
  EXPECT_EQ(pages.items[0]["title"], "old");
  renamed["version"] = 5;
  EXPECT_TRUE(pages.updateVisibleTitle(renamed));
  EXPECT_EQ(pages.items[0]["title"], "new");
  EXPECT_EQ(pages.items[0]["version"], 5);
  EXPECT_EQ(pages.items[1]["title"], "second");

  EXPECT_FALSE(pages.canOpen(0));  // no lifecycle
  EXPECT_TRUE(pages.canOpen(2));
  EXPECT_FALSE(pages.canOpen(3));
  EXPECT_FALSE(pages.canOpen(4));
  pages.view = HomeListView::trash;
  EXPECT_FALSE(pages.canOpen(2));
}

}  // namespace
}  // namespace norvale
