#include "features/recipes/rules/RecipeEditorEntry.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/recipes/rules/RecipeWire.h"

namespace norvale {

bool validRecipeEditorEntry(std::string_view action, const nlohmann::json& payload) {
  if (!payload.is_object()) return false;
  const auto at = [&](std::string_view key) { return member(payload, key); };
  if (!RecipeWire::number(at("recipeEpoch"), 1)) return false;

  if (action == "NEW_RECIPE") return keys(payload, {"recipeEpoch"});
  if (action == "RECOVER_RECIPE_DRAFT") {
    return keys(payload, {"recipeEpoch", "clientDraftId"}) && RecipeWire::uuid(at("clientDraftId"));
  }
  if (action == "EDIT_RECIPE") {
    return keys(payload, {"recipeEpoch", "revision", "id", "itemRevision"}) &&
           RecipeWire::number(at("revision"), 0) && RecipeWire::number(at("itemRevision"), 1) &&
           RecipeWire::uuid(at("id"));
  }
  if (action == "COPY_RECIPE") {
    return keys(payload, {"recipeEpoch", "revision", "id", "itemRevision", "name"}) &&
           RecipeWire::number(at("revision"), 0) && RecipeWire::number(at("itemRevision"), 1) &&
           RecipeWire::uuid(at("id")) && RecipeWire::text(at("name"), 100, false);
  }
  return false;
}

}  // namespace norvale
