#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "features/recipes/rules/RecipeWire.h"

namespace norvale {
namespace {

using nlohmann::json;

constexpr const char* kID = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(RecipeWire, ValueChecks) {
  const json lower = kID;
  const json upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const json braces = "{0f8fad5b-d9cb-469f-a165-70867728950e}";
  const json bare = "0f8fad5bd9cb469fa16570867728950e";
  EXPECT_TRUE(RecipeWire::uuid(&lower));
  EXPECT_FALSE(RecipeWire::uuid(&upper));
  EXPECT_FALSE(RecipeWire::uuid(&braces));
  EXPECT_FALSE(RecipeWire::uuid(&bare));
  EXPECT_FALSE(RecipeWire::uuid(nullptr));

  const json yes = true, zero = 0, one = 1, null = nullptr;
  EXPECT_TRUE(RecipeWire::boolean(&yes));
  EXPECT_FALSE(RecipeWire::boolean(&zero));
  EXPECT_FALSE(RecipeWire::boolean(&one));
  EXPECT_FALSE(RecipeWire::boolean(&null));

  const json blank = " \n\u3000", empty = "", number = 5;
  const json combining = "e\xCC\x81";  // two scalars
  const json withNul = std::string("a\0b", 3);
  EXPECT_FALSE(RecipeWire::text(&blank, 10, false));
  EXPECT_TRUE(RecipeWire::text(&blank, 10, true));
  EXPECT_TRUE(RecipeWire::text(&empty, 10, true));
  EXPECT_FALSE(RecipeWire::text(&empty, 10, false));
  EXPECT_FALSE(RecipeWire::text(&number, 10, true));
  EXPECT_TRUE(RecipeWire::text(&combining, 2, false));
  EXPECT_FALSE(RecipeWire::text(&combining, 1, false));
  EXPECT_FALSE(RecipeWire::text(&withNul, 10, true));

  const json fraction = 1.5, whole = 1.0, tooBig = 9007199254740992.0;
  EXPECT_TRUE(RecipeWire::number(&whole, 1));
  EXPECT_FALSE(RecipeWire::number(&fraction, 0));
  EXPECT_FALSE(RecipeWire::number(&zero, 1));
  EXPECT_FALSE(RecipeWire::number(&yes, 0));
  EXPECT_FALSE(RecipeWire::number(&tooBig, 0));
}

struct CommandCase {
  const char* action;
  std::string payload;
  bool accepted;
};

std::string id(const char* rest = "") {
  return std::string("\"") + kID + "\"" + rest;
}

TEST(RecipeWire, CommandPayloads) {
  const CommandCase cases[] = {
      {"LOAD_RECIPES", R"({"recipeEpoch":1,"tab":"MINE","query":"","scenario":"ALL"})", true},
      {"LOAD_RECIPES", R"({"recipeEpoch":1,"tab":"ALL","query":"","scenario":"ALL"})", false},
      {"LOAD_RECIPES", R"({"recipeEpoch":1,"tab":"MINE","query":"","scenario":"ALL","x":1})",
       false},
      {"LOAD_RECIPES", R"({"recipeEpoch":0,"tab":"MINE","query":"","scenario":"ALL"})", false},
      {"LOAD_RECIPES", R"({"recipeEpoch":1.5,"tab":"MINE","query":"","scenario":"ALL"})", false},
      {"PAGE_RECIPES", R"({"recipeEpoch":1,"revision":0,"direction":"NEXT"})", true},
      {"PAGE_RECIPE_TARGETS", R"({"recipeEpoch":1,"revision":0,"direction":"FIRST"})", false},
      {"PREVIEW_RECIPE", R"({"recipeEpoch":1,"revision":0,"id":)" + id(",\"itemRevision\":1}"),
       true},
      {"PREVIEW_RECIPE", R"({"recipeEpoch":1,"revision":0,"id":)" + id(",\"itemRevision\":0}"),
       false},
      {"SET_RECIPE_SAVED",
       R"({"recipeEpoch":1,"revision":3,"id":)" + id(",\"itemRevision\":2,\"saved\":false}"), true},
      {"SET_RECIPE_SAVED",
       R"({"recipeEpoch":1,"revision":3,"id":)" + id(",\"itemRevision\":2,\"saved\":0}"), false},
      {"SEARCH_RECIPE_TARGETS", R"({"recipeEpoch":1,"query":"会議"})", true},
      {"SELECT_RECIPE_TARGET",
       R"({"recipeEpoch":1,"targetPickerRevision":0,"kind":"FOLDER","id":)" + id("}"), true},
      {"SELECT_RECIPE_TARGET",
       R"({"recipeEpoch":1,"targetPickerRevision":0,"kind":"WORKSPACE","id":null})", true},
      {"SELECT_RECIPE_TARGET", R"({"recipeEpoch":1,"targetPickerRevision":0,"kind":"WORKSPACE"})",
       false},
      {"SELECT_RECIPE_TARGET",
       R"({"recipeEpoch":1,"targetPickerRevision":0,"kind":"MINE","id":null})", false},
      {"SELECT_RECIPE_TARGET",
       R"({"recipeEpoch":1,"targetPickerRevision":0,"kind":"MEETINGS","id":null})", false},
      {"SELECT_RECIPE_MODEL", R"({"recipeEpoch":1,"modelId":"gpt"})", true},
      {"SELECT_RECIPE_MODEL", R"({"recipeEpoch":1,"modelId":"  "})", false},
      {"RUN_RECIPE",
       R"({"recipeEpoch":1,"revision":0,"id":)" +
           id(",\"itemRevision\":1,\"targetRevision\":0,\"modelId\":\"m\"}"),
       true},
      {"RETRY_RECIPE_RUN", R"({"recipeEpoch":1,"ticket":)" + id("}"), true},
      {"OPEN_RECIPE_RESULT", R"({"recipeEpoch":1,"ticket":null})", false},
      {"RESET_RECIPE_RUN", R"({"recipeEpoch":1,"ticket":)" + id("}"), true},
      {"UNKNOWN_RECIPE_ACTION", R"({"recipeEpoch":1})", false},
      {"NEW_RECIPE", R"({"recipeEpoch":1})", false},
  };
  for (const CommandCase& c : cases) {
    EXPECT_EQ(RecipeWire::command(c.action, json::parse(c.payload)), c.accepted)
        << c.action << " " << c.payload;
  }
}

}  // namespace
}  // namespace norvale
