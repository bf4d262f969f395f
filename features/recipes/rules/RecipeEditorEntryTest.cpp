/*
 * Runs validRecipeEditorEntry over a table of action and payload pairs, with at least one accepted
 * payload for each of the four actions beside near misses.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "features/recipes/rules/RecipeEditorEntry.h"

namespace norvale {
namespace {

TEST(RecipeEditorEntry, AcceptsExactlyTheEntryPayloads) {
  // The quotes are part of the string because it is spliced into raw JSON text.
  const std::string id = "\"0f8fad5b-d9cb-469f-a165-70867728950e\"";
  struct Case {
    const char* action;
    std::string payload;
    bool accepted;
  };
  // Number cases sit at the edge of their range: epoch 0 against 1, revision -1 against 0, a name
  // of 101 letters. The last row has a good payload, so its action alone is what gets it refused.
  const Case cases[] = {
      {"NEW_RECIPE", R"({"recipeEpoch":1})", true},
      {"NEW_RECIPE", R"({"recipeEpoch":0})", false},
      {"NEW_RECIPE", R"({"recipeEpoch":1,"id":null})", false},
      {"RECOVER_RECIPE_DRAFT", R"({"recipeEpoch":2,"clientDraftId":)" + id + "}", true},
      {"RECOVER_RECIPE_DRAFT", R"({"recipeEpoch":2,"clientDraftId":"draft"})", false},
      {"EDIT_RECIPE", R"({"recipeEpoch":1,"revision":0,"itemRevision":1,"id":)" + id + "}", true},
      {"EDIT_RECIPE", R"({"recipeEpoch":1,"revision":-1,"itemRevision":1,"id":)" + id + "}", false},
      {"COPY_RECIPE",
       R"({"recipeEpoch":1,"revision":0,"itemRevision":1,"name":"写し","id":)" + id + "}", true},
      {"COPY_RECIPE",
       R"({"recipeEpoch":1,"revision":0,"itemRevision":1,"name":" ","id":)" + id + "}", false},
      {"COPY_RECIPE",
       R"({"recipeEpoch":1,"revision":0,"itemRevision":1,"name":")" + std::string(101, 'a') +
           R"(","id":)" + id + "}",
       false},
      {"LOAD_RECIPES", R"({"recipeEpoch":1})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validRecipeEditorEntry(c.action, nlohmann::json::parse(c.payload)), c.accepted)
        << c.action << " " << c.payload;
  }
}

}  // namespace
}  // namespace norvale
