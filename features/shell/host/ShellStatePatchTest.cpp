#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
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

struct Change {
  const char* name;
  json before;
  json after;
  // The largest number of operations the patch may take.
  std::size_t mostOperations;
};

TEST(ShellStatePatch, ApplyingThePatchGivesTheNewStateExactly) {
  const std::int64_t big = std::int64_t{1} << 53;
  json grown = listState(6);
  grown["meetings"].push_back({{"id", "id-6"}});
  json reordered = listState(6);
  std::swap(reordered["meetings"][0], reordered["meetings"][5]);
  json mostChanged = listState(6);
  for (int i = 0; i < 4; ++i) mostChanged["meetings"][i]["title"] = "新しい";
  json withoutSelection = listState(6);
  withoutSelection.erase("noteSelection");
  json typeChange = listState(2);
  typeChange["meetings"] = nullptr;
  json nullToObject = listState(2);
  nullToObject["noteSelection"] = nullptr;
  json oddKeys = listState(1);
  oddKeys["__proto__"] = {{"a", 1}};
  oddKeys["meetings"][0]["constructor"] = "x";

  const std::vector<Change> changes = {
      {"one row's checkbox", listState(6, -1, 1), listState(6, 3, 2), 3},
      {"a row appended", listState(6), grown, 1},
      {"rows reordered", listState(6), reordered, 4},
      {"most rows changed", listState(6), mostChanged, 1},
      {"a slot removed", listState(6), withoutSelection, 1},
      {"a slot added", withoutSelection, listState(6), 1},
      {"a slot changes type", listState(2), typeChange, 1},
      {"a null slot becomes an object", nullToObject, listState(2), 1},
      {"an integer beside the same double", {{"x", static_cast<double>(big)}}, {{"x", big}}, 1},
      {"an integer past the double", {{"x", static_cast<double>(big)}}, {{"x", big + 1}}, 1},
      {"member names like the page's own", listState(1), oddKeys, 2},
      {"the root not an object", json::array({1}), {{"a", 1}}, 1},
      {"nothing", listState(3), listState(3), 0},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const json patch = ShellStatePatch::between(change.before, change.after);
    ASSERT_TRUE(patch.is_array());
    EXPECT_LE(patch.size(), change.mostOperations) << patch.dump();
    if (change.mostOperations > 0) EXPECT_FALSE(patch.empty());
    json state = change.before;
    ShellStatePatch::apply(state, patch);
    EXPECT_TRUE(sameJSON(state, change.after)) << state.dump() << "\n" << change.after.dump();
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
  json state = {{"rows", json::array()}};
  ShellStatePatch::apply(state, json::array({json::array({json::array({"rows", 0}), "a"}),
                                             json::array({json::array({"rows", 1}), "b"})}));
  ShellStatePatch::apply(state, json::array({json::array({json::array({"rows", 2}), "c"})}));
  EXPECT_EQ(state, (json{{"rows", {"a", "b", "c"}}}));
  EXPECT_THROW(
      ShellStatePatch::apply(state, json::array({json::array({json::array({"rows", 4}), "e"})})),
      std::invalid_argument);
}

TEST(ShellStatePatch, ApplyRefusesOperationsThatDoNotFit) {
  const json state = {{"a", {{"b", json::array({1, 2})}}}, {"s", "text"}};
  const std::vector<std::pair<const char*, json>> refused = {
      {"not an array", json::object()},
      {"an operation not an array", json::array({"a"})},
      {"an empty operation", json::array({json::array()})},
      {"three parts", json::array({json::array({json::array({"a"}), 1, 2})})},
      {"a path not an array", json::array({json::array({"a", 1})})},
      {"the whole state removed", json::array({json::array({json::array()})})},
      {"a missing member on the way", json::array({json::array({json::array({"x", "y"}), 1})})},
      {"an index into an object", json::array({json::array({json::array({0, "b"}), 1})})},
      {"a name into an array", json::array({json::array({json::array({"a", "b", "c"}), 1})})},
      {"an index past the end", json::array({json::array({json::array({"a", "b", 3}), 3})})},
      {"an element past the end removed", json::array({json::array({json::array({"a", "b", 2})})})},
      {"a negative index", json::array({json::array({json::array({"a", "b", -1}), 3})})},
      {"an element removed", json::array({json::array({json::array({"a", "b", 0})})})},
      {"a missing member removed", json::array({json::array({json::array({"a", "z"})})})},
      {"into a string", json::array({json::array({json::array({"s", "t"}), 1})})},
  };
  for (const auto& [name, patch] : refused) {
    SCOPED_TRACE(name);
    json copy = state;
    EXPECT_THROW(ShellStatePatch::apply(copy, patch), std::invalid_argument);
  }
}

}  // namespace shellstatepatchtest
}  // namespace norvale
