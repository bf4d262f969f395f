/*
 * Checks the run rules without a chat or a palette: what intent() refuses and what it builds, how
 * a target record becomes a scope, and how a models reply is sorted into accepted, ignored or
 * malformed. Most checks are tables of named cases run in a loop, with SCOPED_TRACE naming the row
 * that failed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/recipes/palette/RecipeRun.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using nlohmann::json;

constexpr const char* kWorkspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kRecipe = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kNote = "0b9c3a52-4f0e-4c4f-9d3c-2d1c0e8f4a11";

TEST(RecipeRunIntent, RefusesWhatTheServiceWouldNotTake) {
  struct Case {
    const char* name;
    ChatScope scope;
    std::string item;
    std::int64_t revision;
    std::string model;
  };
  // Each row breaks one rule and keeps the other arguments valid, so a throw can be put down to
  // that rule. The 201-character model is one past the limit of 200.
  const std::vector<Case> cases = {
      {"upper-case recipe id", ChatScope::workspace(), "16FD2706-8BAF-433B-82EB-8C7FADA847DA", 1,
       "standard"},
      {"recipe id not a UUID", ChatScope::workspace(), "recipe-1", 1, "standard"},
      {"revision 0", ChatScope::workspace(), kRecipe, 0, "standard"},
      {"blank model", ChatScope::workspace(), kRecipe, 1, " \n"},
      {"model of 201 scalars", ChatScope::workspace(), kRecipe, 1, std::string(201, 'm')},
      {"folder id not a UUID", ChatScope::folder("folder"), kRecipe, 1, "standard"},
      {"meeting id empty", ChatScope::meeting(""), kRecipe, 1, "standard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(recipe_run::intent(kWorkspace, c.scope, c.item, c.revision, c.model), HTTPFailure);
  }
}

TEST(RecipeRunIntent, EachRunHasItsOwnKeyAndTheBodyItsOwnBytes) {
  const RecipeRunIntent a =
      recipe_run::intent(kWorkspace, ChatScope::meeting(kNote), kRecipe, 7, "standard");
  const RecipeRunIntent b =
      recipe_run::intent(kWorkspace, ChatScope::meeting(kNote), kRecipe, 7, "standard");
  // Equal arguments must give equal bodies and bytes while the keys differ: the key is what tells
  // two deliberate runs of the same recipe apart.
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_NE(a.key, b.key);
  // The extra parentheses keep the preprocessor from splitting the braced value at its commas into
  // several macro arguments.
  EXPECT_EQ(a.body["scope"], (json{{"kind", "MEETINGS"}, {"ids", {kNote}}}));
  // Sorted keys, no spaces: what the chat compares a resend with.
  EXPECT_EQ(a.bytes.find("{\"attachment_ids\":[],"), 0u);
  EXPECT_EQ(a.body.size(), 7u);
}

TEST(RecipeRunScope, FollowsTheTargetKind) {
  // The folder row carries two ids and expects a scope of the first alone. "MINE" and "WORKSPACE"
  // need no id.
  const std::vector<std::pair<json, ChatScope>> cases = {
      {{{"kind", "MINE"}, {"ids", json::array()}}, ChatScope::mine()},
      {{{"kind", "WORKSPACE"}, {"ids", json::array()}}, ChatScope::workspace()},
      {{{"kind", "FOLDER"}, {"ids", {kNote, kRecipe}}}, ChatScope::folder(kNote)},
      {{{"kind", "MEETINGS"}, {"ids", {kNote}}}, ChatScope::meeting(kNote)},
  };
  for (const auto& [target, scope] : cases) {
    SCOPED_TRACE(target.dump());
    EXPECT_EQ(recipe_run::scopeOf(target), scope);
  }
}

TEST(RecipeRunModels, TakesOnlyWellFormedListsOfAtMostAHundred) {
  using Outcome = recipe_run::Models::Outcome;
  // The "extra" key does not spoil the entry; the last check of this test expects it to be
  // dropped.
  const json good{{"id", "standard"}, {"label", "標準"}, {"available", true}, {"extra", 1}};
  json hundred = json::array();
  json hundredOne = json::array();
  // Entries m0 to m99 go into both lists and m100 only into the longer one, which puts the two on
  // either side of the limit.
  for (int i = 0; i < 101; ++i) {
    json entry{{"id", "m" + std::to_string(i)}, {"label", "M"}, {"available", false}};
    if (i < 100) hundred.push_back(entry);
    hundredOne.push_back(entry);
  }
  const auto with = [](json entry) { return json{{"models", json::array({std::move(entry)})}}; };
  // A fault in the list itself (absent, not an array, too long) is ignored, while a fault inside
  // an entry is malformed. The row with 1 for "available" shows that a number does not pass as a
  // boolean.
  const std::vector<std::pair<const char*, std::pair<json, Outcome>>> cases = {
      {"one good entry", {with(good), Outcome::accepted}},
      {"a hundred", {json{{"models", hundred}}, Outcome::accepted}},
      {"a hundred and one", {json{{"models", hundredOne}}, Outcome::ignored}},
      {"no models key", {json{{"default_model_id", "x"}}, Outcome::ignored}},
      {"models not a list", {json{{"models", "x"}}, Outcome::ignored}},
      {"reply not an object", {json::array(), Outcome::ignored}},
      {"available as 1",
       {with({{"id", "a"}, {"label", "A"}, {"available", 1}}), Outcome::malformed}},
      {"blank label",
       {with({{"id", "a"}, {"label", "  "}, {"available", true}}), Outcome::malformed}},
      {"no id", {with({{"label", "A"}, {"available", true}}), Outcome::malformed}},
      {"entry not an object", {json{{"models", {"a"}}}, Outcome::malformed}},
      {"repeated id", {json{{"models", {good, good}}}, Outcome::malformed}},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    const recipe_run::Models read = recipe_run::models(c.first);
    EXPECT_EQ(read.outcome, c.second);
    // Guards against a partly read list: in the repeated-id row the first entry was already taken
    // when the second failed.
    if (read.outcome != Outcome::accepted) EXPECT_TRUE(read.entries.empty());
  }
  // Only the three keys are kept.
  EXPECT_EQ(recipe_run::models(with(good)).entries[0],
            (json{{"id", "standard"}, {"label", "標準"}, {"available", true}}));
}

}  // namespace
}  // namespace norvale
