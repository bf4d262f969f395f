/*
 * Runs validRecipeEditorCommand over a table of action, payload and expected answer. Most rows are
 * built by pageCommand, which supplies the two shared ids, so a refusal comes from the action's
 * own keys or values. Accepted and refused rows for the same action usually differ in one value,
 * which shows the rule under test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/recipes/rules/RecipeDraftFields.h"
#include "features/recipes/rules/RecipeEditorCommandRules.h"

namespace norvale {
namespace {

using nlohmann::json;

// Lower-case on purpose: the last table row repeats this id in upper case and expects a refusal.
constexpr const char* kGeneration = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Also serves as the confirmation and close request id, where any valid id will do.
constexpr const char* kDraftID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Takes its argument by value and overwrites both ids, so it cannot be used to test a bad id; the
// last row therefore builds its payload by hand.
json pageCommand(json extra) {
  extra["editingGeneration"] = kGeneration;
  extra["clientDraftId"] = kDraftID;
  return extra;
}

TEST(RecipeEditorCommandRules, PayloadTable) {
  RecipeDraftFields fields = RecipeDraftFields::blank();
  const json wire = fields.wire();
  json overLong = wire;
  // One overlong name spoils otherwise valid fields, so the row using it fails for its contents
  // and not for its sequence.
  overLong["name"] = std::string(201, 'a');
  // The boundary rows come in pairs: draftSeq 1 passes and 0 fails for a commit, and
  // acknowledgedVersion 1 passes and 0 fails for the saved recipe. The number 1 in place of true
  // shows that "composing" must be a real boolean.
  const std::vector<std::tuple<const char*, json, bool>> cases = {
      {"COMMIT_RECIPE_DRAFT", pageCommand({{"draftSeq", 1}, {"fields", wire}}), true},
      {"COMMIT_RECIPE_DRAFT", pageCommand({{"draftSeq", 0}, {"fields", wire}}), false},
      {"COMMIT_RECIPE_DRAFT", pageCommand({{"draftSeq", 1}, {"fields", overLong}}), false},
      {"RECIPE_COMPOSITION", pageCommand({{"compositionGeneration", 0}, {"composing", true}}),
       true},
      {"RECIPE_COMPOSITION", pageCommand({{"compositionGeneration", 0}, {"composing", 1}}), false},
      {"SAVE_RECIPE", pageCommand({{"draftSeq", 0}, {"compositionGeneration", 0}}), true},
      {"RETRY_RECIPE_MUTATION", pageCommand(json::object()), true},
      {"RETRY_RECIPE_MUTATION", pageCommand({{"extra", 1}}), false},
      {"CONFIRM_DELETE_RECIPE", pageCommand({{"confirmationId", kDraftID}, {"confirmed", false}}),
       true},
      {"DISCARD_RECIPE_DRAFT", pageCommand({{"confirmationId", "not-a-uuid"}}), false},
      {"VIEW_RECIPE_CONFLICT", pageCommand({{"serverVersion", 2}, {"view", "BASE"}}), true},
      {"VIEW_RECIPE_CONFLICT", pageCommand({{"serverVersion", 0}, {"view", "BASE"}}), false},
      {"VIEW_RECIPE_CONFLICT", pageCommand({{"serverVersion", 2}, {"view", "OTHER"}}), false},
      {"RESOLVE_RECIPE_CONFLICT",
       pageCommand({{"serverVersion", 2}, {"choice", "SERVER"}, {"mergedFields", nullptr}}), true},
      {"RESOLVE_RECIPE_CONFLICT",
       pageCommand({{"serverVersion", 2}, {"choice", "SERVER"}, {"mergedFields", wire}}), false},
      {"RESOLVE_RECIPE_CONFLICT",
       pageCommand({{"serverVersion", 2}, {"choice", "MERGED"}, {"mergedFields", wire}}), true},
      {"RESOLVE_RECIPE_CONFLICT",
       pageCommand({{"serverVersion", 2}, {"choice", "MERGED"}, {"mergedFields", nullptr}}), false},
      {"RECIPE_EDITOR_CLOSE_READY",
       pageCommand({{"closeRequestId", kDraftID},
                    {"draftSeq", 3},
                    {"compositionGeneration", 0},
                    {"composing", false}}),
       true},
      {"USE_SAVED_RECIPE", pageCommand({{"draftSeq", 0}, {"acknowledgedVersion", 0}}), false},
      {"USE_SAVED_RECIPE", pageCommand({{"draftSeq", 0}, {"acknowledgedVersion", 1}}), true},
      {"NEW_RECIPE", pageCommand(json::object()), false},
      {"RETRY_RECIPE_MUTATION",
       json{{"editingGeneration", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
            {"clientDraftId", kDraftID}},
       false},
  };
  for (const auto& [action, payload, accepted] : cases) {
    // The action and payload are printed on failure, since all rows share this one expectation.
    EXPECT_EQ(validRecipeEditorCommand(action, payload), accepted) << action << " " << payload;
  }
}

}  // namespace
}  // namespace norvale
