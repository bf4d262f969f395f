#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json/SameJSON.h"
#include "features/shell/host/ShellStatePatch.h"

namespace norvale {
namespace shellstatepatchtest {

using json = nlohmann::json;

// A list state of `rows` rows with a selection over them, as the home list
// publishes it.
json listState(int rows, int selected = -1, std::int64_t revision = 1) {
  json meetings = json::array();
  json visible = json::array();
  for (int i = 0; i < rows; ++i) {
    const std::string id = "id-" + std::to_string(i);
    meetings.push_back(
        {{"id", id}, {"title", "定例 " + std::to_string(i)}, {"subtitle", "1月2日"}});
    visible.push_back(
        {{"rowId", id}, {"token", "t" + std::to_string(i)}, {"selected", i == selected}});
  }
  return {{"screen", "LIST"},
          {"active", true},
          {"meetings", std::move(meetings)},
          {"noteSelection",
           {{"epoch", 1},
            {"revision", revision},
            {"count", selected < 0 ? 0 : 1},
            {"visibleRows", std::move(visible)}}}};
}

// The cases the page's receive test (pages/shell/test) runs through the
// page's own patching: one file, so that the page is tested with the very
// patches the host makes.
const json& sharedCases() {
  static const json cases = [] {
    std::ifstream file(NORVALE_SHELL_PAGE_TESTS "/state-patch-cases.json");
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(text.str());
  }();
  return cases;
}

TEST(ShellStatePatch, ApplyingThePatchGivesTheNewStateExactly) {
  const json& changes = sharedCases().at("changes");
  ASSERT_GE(changes.size(), 10u) << NORVALE_SHELL_PAGE_TESTS;
  for (const json& change : changes) {
    SCOPED_TRACE(change.at("name").get<std::string>());
    const json patch = ShellStatePatch::between(change.at("before"), change.at("after"));
    ASSERT_TRUE(patch.is_array());
    const auto mostOperations = change.at("mostOperations").get<std::size_t>();
    EXPECT_LE(patch.size(), mostOperations) << patch.dump();
    if (mostOperations > 0) EXPECT_FALSE(patch.empty());
    // A change to how patches are made changes what the page must apply:
    // the file then takes the new patch and the page's test runs it.
    EXPECT_TRUE(sameJSON(patch, change.at("patch"))) << "made now: " << patch.dump();
    json state = change.at("before");
    ShellStatePatch::apply(state, patch);
    EXPECT_TRUE(sameJSON(state, change.at("after"))) << state.dump() << "\n"
                                                     << change.at("after").dump();
  }
}

// A toggle in a long list sends the row's flag and the counters, not the
// rows: what the page parses stays small however long the list grows.
TEST(ShellStatePatch, AToggleInALongListIsSmall) {
  const json before = listState(2000, -1, 7);
  const json after = listState(2000, 1000, 8);
  const json patch = ShellStatePatch::between(before, after);
  EXPECT_LT(patch.dump().size(), 300u) << patch.dump();
  EXPECT_GT(after.dump().size(), 100000u);
  json state = before;
  ShellStatePatch::apply(state, patch);
  EXPECT_TRUE(sameJSON(state, after));
}

// Members left out as kept stand for the old ones: never removed, never
// looked into; every other member is compared as usual, a missing one
// removed.
TEST(ShellStatePatch, KeptMembersAreNeitherRemovedNorCompared) {
  const json before = listState(4, -1, 1);
  struct Case {
    const char* name;
    std::set<std::string> kept;
    json after;
    json expected;
  };
  json toggled = listState(4, 2, 2);
  json withoutRows = toggled;
  withoutRows.erase("meetings");
  json withoutBoth = withoutRows;
  withoutBoth.erase("noteSelection");
  json onlyScreen = withoutBoth;
  onlyScreen["screen"] = "SEARCH";
  json expectedScreen = before;
  expectedScreen["screen"] = "SEARCH";
  json bothGone = withoutBoth;
  const std::vector<Case> cases = {
      {"rows kept, selection changed", {"meetings"}, withoutRows, toggled},
      {"rows and selection kept, screen changed",
       {"meetings", "noteSelection"},
       onlyScreen,
       expectedScreen},
      {"nothing kept: the missing slots go", {}, bothGone, bothGone},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const json patch = ShellStatePatch::between(before, test.after, test.kept);
    for (const json& operation : patch)
      for (const std::string& slot : test.kept)
        EXPECT_NE(operation[0][0], slot) << "a kept slot was touched: " << patch.dump();
    json state = before;
    ShellStatePatch::apply(state, patch);
    EXPECT_TRUE(sameJSON(state, test.expected)) << state.dump();
  }
  json same = before;
  same.erase("meetings");
  EXPECT_TRUE(ShellStatePatch::between(before, same, {"meetings"}).empty())
      << "the kept rows alone are no change";
  EXPECT_THROW(ShellStatePatch::between(json::array(), json::object(), {"meetings"}),
               std::invalid_argument);
}

// A put one past an array's last element adds at the end, as the host
// sends rows added to the list; page by page they give the grown list.
TEST(ShellStatePatch, APutOnePastTheEndAddsAnElement) {
  const json& appends = sharedCases().at("appends");
  json state = appends.at("state");
  for (const json& patch : appends.at("patches")) ShellStatePatch::apply(state, patch);
  EXPECT_EQ(state, appends.at("after"));
  EXPECT_THROW(ShellStatePatch::apply(state, appends.at("refused")), std::invalid_argument);
}

TEST(ShellStatePatch, ApplyRefusesOperationsThatDoNotFit) {
  const json& refused = sharedCases().at("refused");
  ASSERT_GE(refused.at("patches").size(), 10u);
  for (const json& test : refused.at("patches")) {
    SCOPED_TRACE(test.at("name").get<std::string>());
    json copy = refused.at("state");
    EXPECT_THROW(ShellStatePatch::apply(copy, test.at("patch")), std::invalid_argument);
  }
}

}  // namespace shellstatepatchtest
}  // namespace norvale
