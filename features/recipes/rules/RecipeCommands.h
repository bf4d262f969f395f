#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace norvale {

// The payloads of the recipes screen's list, preview, target and model
// commands, each read whole by its `read` (the rule the bridge admits it
// by). Each carries the screen's epoch it was posted in ("recipeEpoch",
// from 1); revisions count from 0, item revisions from 1. Plain values; any
// thread.

// {"tab": "DISCOVER" or "MINE", "query" (at most 200 scalars, may be empty),
// "scenario": "ALL", "ACROSS", "BEFORE", "DURING" or "AFTER"}.
struct LoadRecipesPayload {
  std::int64_t recipeEpoch = 1;
  std::string tab;
  std::string query;
  std::string scenario;

  static std::optional<LoadRecipesPayload> read(const nlohmann::json& payload);
};

// {"revision", "direction": "NEXT" or "PREVIOUS"}: a page of the list
// (`Tag` tells the recipes' from the targets').
template <typename Tag>
struct RecipePagePayload {
  std::int64_t recipeEpoch = 1;
  std::int64_t revision = 0;
  std::string direction;

  static std::optional<RecipePagePayload> read(const nlohmann::json& payload);
};
using PageRecipesPayload = RecipePagePayload<struct PageRecipesTag>;
using PageRecipeTargetsPayload = RecipePagePayload<struct PageRecipeTargetsTag>;

// {"revision", "id", "itemRevision"}: a recipe of the list at that revision.
struct PreviewRecipePayload {
  std::int64_t recipeEpoch = 1;
  std::int64_t revision = 0;
  std::string id;
  std::int64_t itemRevision = 1;

  static std::optional<PreviewRecipePayload> read(const nlohmann::json& payload);
};

// {"revision", "id", "itemRevision", "saved"}: the previewed recipe saved
// to the user's own or taken off.
struct SetRecipeSavedPayload {
  std::int64_t recipeEpoch = 1;
  std::int64_t revision = 0;
  std::string id;
  std::int64_t itemRevision = 1;
  bool saved = false;

  static std::optional<SetRecipeSavedPayload> read(const nlohmann::json& payload);
};

// {"query"}: the target picker's narrowing text; may be empty, at most 200
// scalars.
struct SearchRecipeTargetsPayload {
  std::int64_t recipeEpoch = 1;
  std::string query;

  static std::optional<SearchRecipeTargetsPayload> read(const nlohmann::json& payload);
};

// {"targetPickerRevision", "kind", "id"}: "MEETINGS" or "FOLDER" with the
// item's id, or "WORKSPACE" with a null id.
struct SelectRecipeTargetPayload {
  std::int64_t recipeEpoch = 1;
  std::int64_t targetPickerRevision = 0;
  std::string kind;
  std::optional<std::string> id;

  static std::optional<SelectRecipeTargetPayload> read(const nlohmann::json& payload);
};

// {"modelId"}: not blank, at most 200 scalars.
struct SelectRecipeModelPayload {
  std::int64_t recipeEpoch = 1;
  std::string modelId;

  static std::optional<SelectRecipeModelPayload> read(const nlohmann::json& payload);
};

// {"revision", "id", "itemRevision", "targetRevision", "modelId"}: a run of
// the previewed recipe on the chosen target with the chosen model.
struct RunRecipePayload {
  std::int64_t recipeEpoch = 1;
  std::int64_t revision = 0;
  std::string id;
  std::int64_t itemRevision = 1;
  std::int64_t targetRevision = 0;
  std::string modelId;

  static std::optional<RunRecipePayload> read(const nlohmann::json& payload);
};

// {"ticket"}: the run a command answers (`Tag` tells retry, result and
// reset apart).
template <typename Tag>
struct RecipeRunPayload {
  std::int64_t recipeEpoch = 1;
  std::string ticket;

  static std::optional<RecipeRunPayload> read(const nlohmann::json& payload);
};
using RetryRecipeRunPayload = RecipeRunPayload<struct RetryRecipeRunTag>;
using OpenRecipeResultPayload = RecipeRunPayload<struct OpenRecipeResultTag>;
using ResetRecipeRunPayload = RecipeRunPayload<struct ResetRecipeRunTag>;

// One recipes-screen command, its action told by the alternative.
using RecipeCommand =
    std::variant<LoadRecipesPayload, PageRecipesPayload, PreviewRecipePayload,
                 SetRecipeSavedPayload, SearchRecipeTargetsPayload, PageRecipeTargetsPayload,
                 SelectRecipeTargetPayload, SelectRecipeModelPayload, RunRecipePayload,
                 RetryRecipeRunPayload, OpenRecipeResultPayload, ResetRecipeRunPayload>;

// `payload` read as the recipes-screen command `action`; none for another
// action or a payload its read refuses.
std::optional<RecipeCommand> readRecipeCommand(std::string_view action,
                                               const nlohmann::json& payload);

}  // namespace norvale
