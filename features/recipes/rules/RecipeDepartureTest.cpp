/*
 * Covers leaving the recipes screen: which destinations the sidebar yields, the order of checks in
 * RecipeDeparture, the epoch arithmetic after a discard alert, and the tokens of
 * RecipeEntryReturn. The departure tests feed a Script to depart, which plays the callbacks and
 * returns a Trace of how far the departure got.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "features/recipes/rules/RecipeDeparture.h"
#include "features/recipes/rules/RecipeEntryReturn.h"
#include "features/recipes/rules/RecipeExitDestination.h"

namespace norvale {
namespace recipe_departure_test {

using Destination = RecipeExitDestination;

TEST(RecipeExitDestination, TheSidebarLeadsOnlyFromRecipesToAListView) {
  struct Case {
    ShellScreen screen;
    const char* view;
    std::optional<Destination> expected;
  };
  // The view name must match exactly, so lower and mixed case give no destination. The last row
  // changes the screen instead: a departure from the list yields none.
  const std::vector<Case> cases = {
      {ShellScreen::recipes, "SHARED", Destination::list(HomeListView::shared)},
      {ShellScreen::recipes, "TRASH", Destination::list(HomeListView::trash)},
      {ShellScreen::recipes, "FOLDERS", std::nullopt},
      {ShellScreen::recipes, "mine", std::nullopt},
      {ShellScreen::recipes, "Mine", std::nullopt},
      {ShellScreen::recipes, "", std::nullopt},
      {ShellScreen::list, "ALL", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Destination::sidebar(c.screen, c.view), c.expected)
        << rawValue(c.screen) << " " << c.view;
  EXPECT_NE(Destination::list(HomeListView::all), Destination::list(HomeListView::mine));
  EXPECT_NE(Destination::list(HomeListView::all), Destination::entry());
  EXPECT_EQ(Destination::entry(), Destination::entry());
}

// A departure scripted by a table: what isCurrent answers on each call,
// whether the result pane reports closed (and how often), and what the
// discard confirmation answers.
struct Script {
  // Answers by call number. Calls beyond the end of the list answer true, so a row needs to spell
  // out only the answers up to the one that matters.
  std::vector<bool> current;
  // Delivered in order; an empty list is a pane that has not reported.
  std::vector<bool> reports;
  bool confirm = true;
};

// Counts how often each callback ran, which shows where a departure stopped, not just that it did.
struct Trace {
  int currentCalls = 0;
  int closeCalls = 0;
  int confirmCalls = 0;
  std::vector<Destination> commits;
};

// The callbacks capture locals by reference, which works because `report`, the holder of the
// chain, is used and destroyed within this call.
Trace depart(const Script& script) {
  Trace trace;
  std::function<void(bool)> report;
  RecipeDeparture::prepare(
      Destination::entry(),
      [&] {
        const int at = trace.currentCalls++;
        return at < static_cast<int>(script.current.size()) ? script.current[at] : true;
      },
      [&](std::function<void(bool)> callback) {
        ++trace.closeCalls;
        // Kept rather than called at once. When prepare stops at its first check, this never runs,
        // `report` stays empty and the loop below skips it.
        report = std::move(callback);
      },
      [&] {
        ++trace.confirmCalls;
        return script.confirm;
      },
      [&](Destination destination) { trace.commits.push_back(destination); });
  // The pane reports after prepare returned, as a closing pane does.
  for (bool closed : script.reports)
    if (report) report(closed);
  return trace;
}

TEST(RecipeDeparture, ChecksInOrderAndCommitsAtMostOnce) {
  struct Case {
    const char* name;
    Script script;
    int closeCalls;
    int confirmCalls;
    std::size_t commits;
  };
  // The last three numbers are close calls, confirm calls and commits. In "stale after the
  // confirmation" the first two checks pass, the pane closes and the user confirms, but the third
  // check answers false: 1, 1, 0. In "the pane would not close" the first report, false, settles
  // the matter and the true after it changes nothing.
  const std::vector<Case> cases = {
      {"all clear", {{true, true, true}, {true}, true}, 1, 1, 1},
      {"stale at the start", {{false}, {true}, true}, 0, 0, 0},
      {"the pane would not close", {{true}, {false, true}, true}, 1, 0, 0},
      {"two reports of closed", {{true, true, true}, {true, true}, true}, 1, 1, 1},
      {"stale after the pane closed", {{true, false}, {true}, true}, 1, 0, 0},
      {"the user kept the input", {{true, true}, {true}, false}, 1, 1, 0},
      {"stale after the confirmation", {{true, true, false}, {true}, true}, 1, 1, 0},
      {"no report yet", {{true}, {}, true}, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const Trace trace = depart(c.script);
    EXPECT_EQ(trace.closeCalls, c.closeCalls) << c.name;
    EXPECT_EQ(trace.confirmCalls, c.confirmCalls) << c.name;
    // Fatal on a mismatch, because front() below needs at least one commit.
    ASSERT_EQ(trace.commits.size(), c.commits) << c.name;
    if (c.commits > 0) EXPECT_EQ(trace.commits.front(), Destination::entry()) << c.name;
  }
}

TEST(RecipeDeparture, TheConfirmedContextAllowsOnlyTheAlertsTwoSteps) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t before;
    std::int64_t after;
    bool alert;
    bool owner;
    std::optional<std::int64_t> expected;
  };
  // With an alert the epoch must move by exactly 2, without one by 0, and an owner that is no
  // longer current refuses even matching numbers. The rows near max pin the overflow guard: max -
  // 2 can still advance twice, max - 1 cannot, and max is fine when no alert adds anything.
  const std::vector<Case> cases = {
      {10, 12, true, true, 12},
      {10, 11, true, true, std::nullopt},
      {10, 13, true, true, std::nullopt},
      {10, 12, true, false, std::nullopt},
      {10, 10, false, true, 10},
      {10, 11, false, true, std::nullopt},
      {10, 10, false, false, std::nullopt},
      {max - 1, max, true, true, std::nullopt},
      {max - 2, max, true, true, max},
      {max, max, false, true, max},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RecipeDeparture::confirmedContext(c.before, c.after, c.alert, c.owner), c.expected)
        << c.before << " → " << c.after << " alert " << c.alert << " owner " << c.owner;
}

// A second begin replaces the first token, and trying the old one leaves the new one pending. A
// successful finish or a cancel uses the token up.
TEST(RecipeEntryReturn, OnlyTheLatestTokenFinishesAndOnlyOnce) {
  RecipeEntryReturn keeper;
  EXPECT_FALSE(keeper.finish("anything"));
  const std::string first = keeper.begin();
  const std::string second = keeper.begin();
  EXPECT_NE(first, second);
  EXPECT_FALSE(keeper.finish(first));
  EXPECT_EQ(keeper.pending(), second);
  EXPECT_TRUE(keeper.finish(second));
  EXPECT_FALSE(keeper.finish(second));
  const std::string third = keeper.begin();
  keeper.cancel();
  EXPECT_FALSE(keeper.finish(third));
  EXPECT_FALSE(keeper.pending().has_value());
}

}  // namespace recipe_departure_test
}  // namespace norvale
