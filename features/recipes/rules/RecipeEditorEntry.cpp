#include "features/recipes/rules/RecipeEditorEntry.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

bool validRecipeEditorEntry(std::string_view action, const nlohmann::json& payload) {
  if (!payload.is_object()) return false;
  const auto at = [&](std::string_view key) { return member(payload, key); };
  if (!BridgeValues::number(at("recipeEpoch"), 1)) return false;

  if (action == "NEW_RECIPE") return keys(payload, {"recipeEpoch"});
  if (action == "RECOVER_RECIPE_DRAFT") {
    return keys(payload, {"recipeEpoch", "clientDraftId"}) &&
           BridgeValues::uuid(at("clientDraftId"));
  }
  if (action == "EDIT_RECIPE") {
    return keys(payload, {"recipeEpoch", "revision", "id", "itemRevision"}) &&
           BridgeValues::number(at("revision"), 0) && BridgeValues::number(at("itemRevision"), 1) &&
           BridgeValues::uuid(at("id"));
  }
  if (action == "COPY_RECIPE") {
    return keys(payload, {"recipeEpoch", "revision", "id", "itemRevision", "name"}) &&
           BridgeValues::number(at("revision"), 0) && BridgeValues::number(at("itemRevision"), 1) &&
           BridgeValues::uuid(at("id")) && BridgeValues::text(at("name"), 100, false);
  }
  return false;
}

}  // namespace norvale
