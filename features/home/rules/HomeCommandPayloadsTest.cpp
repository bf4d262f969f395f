/*
 * Feeds JSON to the payloads' read functions and checks the values that come out, then the shapes
 * that must give nothing. Choices are compared with their enum values, and the filter and the view
 * are also turned back into text through wireName.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/home/rules/HomeListCommands.h"
#include "features/home/rules/SearchCommands.h"

// The home list's and the search's handlers get their payload's members
// through these reads: a member read from the wrong key, or a choice turned
// into the wrong value, acts on what the page never sent.

namespace norvale {
namespace {

using nlohmann::json;

TEST(HomeCommandPayloads, MembersComeFromTheirOwnKeys) {
  const auto dates = SearchDatesPayload::read({{"fromDay", "2026-03-01"}, {"toDay", "2026-03-31"}});
  ASSERT_TRUE(dates);
  EXPECT_EQ(dates->fromDay, "2026-03-01");
  EXPECT_EQ(dates->toDay, "2026-03-31");

  // The two flags get opposite values, so a read that swapped the keys would fail in both rounds.
  for (const bool sidebar : {false, true}) {
    const auto layout = ChatLayoutPayload::read({{"sidebar", sidebar}, {"obscured", !sidebar}});
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->sidebar, sidebar);
    EXPECT_EQ(layout->obscured, !sidebar);
  }

  // The surrounding spaces must survive: the query is passed on untrimmed.
  EXPECT_EQ(SearchQueryPayload::read({{"query", " 議事録 "}})->query, " 議事録 ");
  // An empty query is a valid payload, not a missing one.
  EXPECT_EQ(SearchScopeQueryPayload::read({{"query", ""}})->query, "");
  EXPECT_EQ(SearchPagePayload::read({{"direction", "PREVIOUS"}})->direction, "PREVIOUS");
  EXPECT_EQ(wireName(SearchFilterPayload::read({{"filter", "MINE"}})->filter), "MINE");
  EXPECT_EQ(wireName(ListViewPayload::read({{"view", "SHARED"}})->view), "SHARED");
}

TEST(HomeCommandPayloads, ChoicesBecomeTheirValues) {
  const struct {
    const char* raw;
    SearchSourceKind kind;
  } kinds[] = {{"ALL", SearchSourceKind::all},
               {"TITLE", SearchSourceKind::title},
               {"RAW", SearchSourceKind::raw},
               {"ENHANCED", SearchSourceKind::enhanced},
               {"TRANSCRIPT", SearchSourceKind::transcript}};
  // The raw text in each message names the failing row, since the rows share their assertions.
  for (const auto& [raw, kind] : kinds) {
    const auto payload = SearchSourceKindPayload::read({{"sourceKind", raw}});
    ASSERT_TRUE(payload) << raw;
    EXPECT_EQ(payload->kind, kind) << raw;
  }
  const struct {
    const char* raw;
    SearchDatePreset preset;
  } presets[] = {{"TODAY", SearchDatePreset::today},
                 {"LAST_7_DAYS", SearchDatePreset::last7Days},
                 {"LAST_30_DAYS", SearchDatePreset::last30Days},
                 {"THIS_MONTH", SearchDatePreset::thisMonth}};
  for (const auto& [raw, preset] : presets) {
    const auto payload = SearchDatePresetPayload::read({{"preset", raw}});
    ASSERT_TRUE(payload) << raw;
    EXPECT_EQ(payload->preset, preset) << raw;
  }
  const struct {
    const char* raw;
    HomeListView view;
  } views[] = {{"ALL", HomeListView::all},
               {"MINE", HomeListView::mine},
               {"SHARED", HomeListView::shared},
               {"TRASH", HomeListView::trash}};
  for (const auto& [raw, view] : views) {
    const auto payload = ListViewPayload::read({{"view", raw}});
    ASSERT_TRUE(payload) << raw;
    EXPECT_EQ(payload->view, view) << raw;
  }
}

TEST(HomeCommandPayloads, AnExtraKeyOrAWrongTypeReadsNothing) {
  // The query alone would be read; the second key refuses the whole payload instead of being
  // ignored.
  EXPECT_FALSE(SearchQueryPayload::read({{"query", "a"}, {"page", 1}}));
  // Wire names are case-sensitive: "ALL" reads, "all" does not.
  EXPECT_FALSE(SearchSourceKindPayload::read({{"sourceKind", "all"}}));
  // One good day does not save the payload: the number in toDay refuses both.
  EXPECT_FALSE(SearchDatesPayload::read({{"fromDay", "2026-03-01"}, {"toDay", 20260331}}));
  // 1 is a number, not a boolean, and is not converted.
  EXPECT_FALSE(ChatLayoutPayload::read({{"sidebar", 1}, {"obscured", false}}));
  EXPECT_FALSE(ListViewPayload::read(json::array({"ALL"})));
  // Wrong case, an unknown name and an empty text: none falls back to a default view.
  for (const char* view : {"all", "Trash", "FOLDER", ""})
    EXPECT_FALSE(ListViewPayload::read({{"view", view}})) << view;
}

}  // namespace
}  // namespace norvale
