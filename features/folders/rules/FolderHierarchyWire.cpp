#include "features/folders/rules/FolderHierarchyWire.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderWire.h"
#include "features/folders/rules/FolderWireValues.h"
#include "features/recipes/rules/RecipeWire.h"

namespace norvale {

namespace {

using nlohmann::json;

using folders::counter;

bool direction(const json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  return text == "NEXT" || text == "PREVIOUS";
}

}  // namespace

const std::set<std::string, std::less<>>& FolderHierarchyWire::actions() {
  static const std::set<std::string, std::less<>> set = {
      "NEW_CHILD_FOLDER",    "OPEN_FOLDER_SETTINGS", "OPEN_FOLDER_MOVE",   "FOLDER_BREADCRUMB",
      "FOLDER_MOVE_QUERY",   "FOLDER_MOVE_PAGE",     "FOLDER_MOVE_SELECT", "FOLDER_MOVE_PREVIEW",
      "FOLDER_MOVE_CONFIRM", "FOLDER_SETTINGS_SAVE", "FOLDER_KEEP_EDITING"};
  return set;
}

std::optional<bool> FolderHierarchyWire::command(std::string_view action, const json& payload) {
  if (!actions().contains(action)) return std::nullopt;
  const auto at = [&](std::string_view key) { return member(payload, key); };
  if (!payload.is_object() || !counter(at("folderEpoch")) || !counter(at("projectionRevision"))) {
    return false;
  }
  if (action == "FOLDER_BREADCRUMB") {
    return keys(payload, {"folderEpoch", "projectionRevision", "pathToken"}) &&
           RecipeWire::uuid(at("pathToken"));
  }
  if (!counter(at("modalRevision"))) return false;

  if (action == "FOLDER_KEEP_EDITING") {
    return keys(payload, {"folderEpoch", "projectionRevision", "modalRevision"});
  }
  if (action == "FOLDER_MOVE_QUERY") {
    return keys(payload, {"folderEpoch", "projectionRevision", "modalRevision", "queryRevision",
                          "query", "composing"}) &&
           counter(at("queryRevision")) && FolderWire::text(at("query"), 200) &&
           RecipeWire::boolean(at("composing"));
  }
  if (action == "FOLDER_MOVE_PAGE") {
    return keys(payload, {"folderEpoch", "projectionRevision", "modalRevision", "queryRevision",
                          "direction"}) &&
           counter(at("queryRevision")) && direction(at("direction"));
  }
  if (action == "FOLDER_SETTINGS_SAVE") {
    return keys(payload, {"folderEpoch", "projectionRevision", "modalRevision", "draftRevision",
                          "name", "icon", "description", "composing"}) &&
           counter(at("draftRevision")) && FolderWire::text(at("name"), 200) &&
           FolderWire::text(at("icon"), 100) && FolderWire::text(at("description"), 2000) &&
           RecipeWire::boolean(at("composing"));
  }
  if (action == "FOLDER_MOVE_SELECT" || action == "FOLDER_MOVE_PREVIEW" ||
      action == "FOLDER_MOVE_CONFIRM") {
    return keys(payload, {"folderEpoch", "projectionRevision", "modalRevision", "previewRevision",
                          "destinationToken"}) &&
           counter(at("previewRevision")) && RecipeWire::uuid(at("destinationToken"));
  }
  // The three form openers: "NEW_CHILD_FOLDER", "OPEN_FOLDER_SETTINGS",
  // "OPEN_FOLDER_MOVE".
  return keys(payload, {"folderEpoch", "projectionRevision", "modalRevision", "id"}) &&
         RecipeWire::uuid(at("id"));
}

}  // namespace norvale
