#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace norvale {

// The payloads of the recipes screen's four editor entries, each read whole
// by its `read` (the rule the bridge admits it by). Each carries the
// screen's epoch it was posted in ("recipeEpoch", from 1). Plain values;
// any thread.

// {}: a new recipe.
struct NewRecipePayload {
  std::int64_t recipeEpoch = 1;

  static std::optional<NewRecipePayload> read(const nlohmann::json& payload);
};

// {"clientDraftId"}: a stored draft of the inventory, by its UUID.
struct RecoverRecipeDraftPayload {
  std::int64_t recipeEpoch = 1;
  std::string clientDraftId;

  static std::optional<RecoverRecipeDraftPayload> read(const nlohmann::json& payload);
};

// {"revision", "id", "itemRevision"}: the list's recipe at that revision.
struct EditRecipePayload {
  std::int64_t recipeEpoch = 1;
  std::int64_t revision = 0;
  std::string id;
  std::int64_t itemRevision = 1;

  static std::optional<EditRecipePayload> read(const nlohmann::json& payload);
};

// The same and {"name"}: the copy's name, not blank, at most 100 scalars.
struct CopyRecipePayload {
  std::int64_t recipeEpoch = 1;
  std::int64_t revision = 0;
  std::string id;
  std::int64_t itemRevision = 1;
  std::string name;

  static std::optional<CopyRecipePayload> read(const nlohmann::json& payload);
};

// One editor entry, its action told by the alternative.
using RecipeEditorEntry =
    std::variant<NewRecipePayload, RecoverRecipeDraftPayload, EditRecipePayload, CopyRecipePayload>;

// `payload` read as the editor entry `action` ("NEW_RECIPE",
// "RECOVER_RECIPE_DRAFT", "EDIT_RECIPE", "COPY_RECIPE"); none for another
// action or a payload its read refuses.
std::optional<RecipeEditorEntry> readRecipeEditorEntry(std::string_view action,
                                                       const nlohmann::json& payload);

// True when readRecipeEditorEntry reads it. Pure; callable from any thread.
bool validRecipeEditorEntry(std::string_view action, const nlohmann::json& payload);

}  // namespace norvale
