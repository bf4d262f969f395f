#include "features/folders/rules/FolderDeletionWire.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/recipes/rules/RecipeWire.h"

namespace norvale {

const std::set<std::string, std::less<>>& FolderDeletionWire::actions() {
  static const std::set<std::string, std::less<>> set = {
      "OPEN_FOLDER_DELETE", "FOLDER_DELETE_PREVIEW", "FOLDER_DELETE_CONFIRM",
      "FOLDER_DELETE_CANCEL"};
  return set;
}

std::optional<bool> FolderDeletionWire::command(std::string_view action,
                                                const nlohmann::json& payload) {
  if (!actions().contains(action)) return std::nullopt;
  const auto at = [&](std::string_view key) { return member(payload, key); };
  if (!RecipeWire::number(at("folderEpoch"), 1) ||
      !RecipeWire::number(at("projectionRevision"), 1) ||
      !RecipeWire::number(at("modalRevision"), 1)) {
    return false;
  }
  if (action == "OPEN_FOLDER_DELETE") {
    return keys(payload, {"folderEpoch", "projectionRevision", "modalRevision", "id"}) &&
           RecipeWire::uuid(at("id"));
  }
  return keys(payload, {"folderEpoch", "projectionRevision", "modalRevision", "previewRevision",
                        "targetToken"}) &&
         RecipeWire::number(at("previewRevision"), 1) && RecipeWire::uuid(at("targetToken"));
}

}  // namespace norvale
