/*
 * Exercises the readers that turn an action name and its JSON payload into a typed value.
 * Recipes-screen actions go through readRecipeCommand, editor actions through
 * readRecipeEditorEntry, and some payload types are read directly through their own read. A
 * refused action or payload comes back as an empty optional, so the checks run in that order: the
 * optional, the alternative it holds, then the values.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "features/recipes/rules/RecipeCommands.h"
#include "features/recipes/rules/RecipeEditorEntry.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// Used wherever a payload needs an id: as ticket, recipe id, folder id and client draft id.
constexpr const char* kID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The position of `Alternative` in RecipeCommand.
template <typename Alternative, std::size_t index = 0>
constexpr std::size_t variantIndex() {
  // Walks the alternatives from index 0 until the type matches: for the third one, 0 and 1 fail
  // and 2 is returned. The `if constexpr` discards the recursive branch at the match, so nothing
  // past it is instantiated. A type that RecipeCommand lacks runs off the end of the variant and
  // fails to compile.
  if constexpr (std::is_same_v<std::variant_alternative_t<index, RecipeCommand>, Alternative>)
    return index;
  else
    return variantIndex<Alternative, index + 1>();
}

// Each recipes-screen action reads into its own alternative: the palette
// tells the actions apart by it, so two actions of one shape never meet.
TEST(RecipeCommands, EachActionReadsIntoItsOwnAlternative) {
  struct Case {
    const char* action;
    json payload;
    std::size_t alternative;
  };
  // Two actions share this payload and three share `ticket`, so the keys alone cannot decide the
  // alternative; the action name has to.
  const json page = {{"recipeEpoch", 2}, {"revision", 0}, {"direction", "NEXT"}};
  const json ticket = {{"recipeEpoch", 2}, {"ticket", kID}};
  const Case cases[] = {
      {"PAGE_RECIPES", page, variantIndex<PageRecipesPayload>()},
      {"PAGE_RECIPE_TARGETS", page, variantIndex<PageRecipeTargetsPayload>()},
      {"RETRY_RECIPE_RUN", ticket, variantIndex<RetryRecipeRunPayload>()},
      {"OPEN_RECIPE_RESULT", ticket, variantIndex<OpenRecipeResultPayload>()},
      {"RESET_RECIPE_RUN", ticket, variantIndex<ResetRecipeRunPayload>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const std::optional<RecipeCommand> read = readRecipeCommand(c.action, c.payload);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->index(), c.alternative);
  }
  // An editor action is not a recipes-screen command: readRecipeEditorEntry accepts this name,
  // readRecipeCommand refuses it.
  EXPECT_FALSE(readRecipeCommand("NEW_RECIPE", {{"recipeEpoch", 2}}));
  // Differs from `page` only in the epoch, so the 0 there causes the refusal. A revision of 0 is
  // accepted, as the cases above show.
  EXPECT_FALSE(readRecipeCommand("PAGE_RECIPES",
                                 {{"recipeEpoch", 0}, {"revision", 0}, {"direction", "NEXT"}}));
}

TEST(RecipeCommands, ReadsKeepEveryValue) {
  // The four numbers all differ, 3 to 6, so a reader that swapped two fields would fail here.
  const std::optional<RecipeCommand> run = readRecipeCommand("RUN_RECIPE", {{"recipeEpoch", 3},
                                                                            {"revision", 4},
                                                                            {"id", kID},
                                                                            {"itemRevision", 5},
                                                                            {"targetRevision", 6},
                                                                            {"modelId", "m-1"}});
  // The left side guards the dereference on the right, and the whole assertion guards std::get
  // below, which throws on another alternative.
  ASSERT_TRUE(run && std::holds_alternative<RunRecipePayload>(*run));
  const RunRecipePayload& r = std::get<RunRecipePayload>(*run);
  EXPECT_EQ(r.recipeEpoch, 3);
  EXPECT_EQ(r.revision, 4);
  EXPECT_EQ(r.id, kID);
  EXPECT_EQ(r.itemRevision, 5);
  EXPECT_EQ(r.targetRevision, 6);
  EXPECT_EQ(r.modelId, "m-1");

  // A null id reads as an absent one for the workspace, while the folder below keeps the id it was
  // sent with.
  const std::optional<SelectRecipeTargetPayload> workspace = SelectRecipeTargetPayload::read(
      {{"recipeEpoch", 1}, {"targetPickerRevision", 2}, {"kind", "WORKSPACE"}, {"id", nullptr}});
  ASSERT_TRUE(workspace);
  EXPECT_EQ(workspace->kind, "WORKSPACE");
  EXPECT_EQ(workspace->id, std::nullopt);
  EXPECT_EQ(workspace->targetPickerRevision, 2);
  const std::optional<SelectRecipeTargetPayload> folder = SelectRecipeTargetPayload::read(
      {{"recipeEpoch", 1}, {"targetPickerRevision", 0}, {"kind", "FOLDER"}, {"id", kID}});
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->id, kID);

  const std::optional<LoadRecipesPayload> load = LoadRecipesPayload::read(
      {{"recipeEpoch", 1}, {"tab", "MINE"}, {"query", ""}, {"scenario", "DURING"}});
  ASSERT_TRUE(load);
  EXPECT_EQ(load->tab, "MINE");
  EXPECT_EQ(load->query, "");
  EXPECT_EQ(load->scenario, "DURING");
  const std::optional<SetRecipeSavedPayload> saved = SetRecipeSavedPayload::read(
      {{"recipeEpoch", 1}, {"revision", 0}, {"id", kID}, {"itemRevision", 2}, {"saved", true}});
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->saved);
  EXPECT_EQ(saved->itemRevision, 2);
}

// The editor entries: each its own alternative, the copy's name as sent.
TEST(RecipeCommands, EditorEntriesKeepTheirAlternativeAndValues) {
  const json source = {{"recipeEpoch", 4}, {"revision", 1}, {"id", kID}, {"itemRevision", 2}};
  const std::optional<RecipeEditorEntry> edit = readRecipeEditorEntry("EDIT_RECIPE", source);
  ASSERT_TRUE(edit && std::holds_alternative<EditRecipePayload>(*edit));
  EXPECT_EQ(std::get<EditRecipePayload>(*edit).recipeEpoch, 4);
  EXPECT_EQ(std::get<EditRecipePayload>(*edit).revision, 1);
  EXPECT_EQ(std::get<EditRecipePayload>(*edit).itemRevision, 2);

  json named = source;
  // The trailing CR LF must come back unchanged: reading neither trims the name nor unifies its
  // line breaks.
  named["name"] = "写し\r\n";
  const std::optional<RecipeEditorEntry> copy = readRecipeEditorEntry("COPY_RECIPE", named);
  ASSERT_TRUE(copy && std::holds_alternative<CopyRecipePayload>(*copy));
  EXPECT_EQ(std::get<CopyRecipePayload>(*copy).name, "写し\r\n");
  EXPECT_EQ(std::get<CopyRecipePayload>(*copy).id, kID);
  // `named` is `source` plus a "name" key, and `source` was accepted for this action above, so the
  // extra key alone gets the payload refused.
  EXPECT_FALSE(readRecipeEditorEntry("EDIT_RECIPE", named));

  const std::optional<RecipeEditorEntry> recover =
      readRecipeEditorEntry("RECOVER_RECIPE_DRAFT", {{"recipeEpoch", 1}, {"clientDraftId", kID}});
  ASSERT_TRUE(recover && std::holds_alternative<RecoverRecipeDraftPayload>(*recover));
  EXPECT_EQ(std::get<RecoverRecipeDraftPayload>(*recover).clientDraftId, kID);
  EXPECT_TRUE(std::holds_alternative<NewRecipePayload>(
      *readRecipeEditorEntry("NEW_RECIPE", {{"recipeEpoch", 1}})));
}

}  // namespace
}  // namespace norvale
