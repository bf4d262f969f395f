#include "features/folders/navigation/NoteFolderWire.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/folders/rules/FolderWire.h"
#include "features/recipes/rules/RecipeWire.h"

namespace norvale {

namespace {

using nlohmann::json;

}  // namespace

const std::set<std::string, std::less<>>& NoteFolderWire::opening() {
  static const std::set<std::string, std::less<>> set = {"ADD_SELECTED_TO_FOLDER",
                                                         "CREATE_SELECTED_FOLDER"};
  return set;
}

const std::set<std::string, std::less<>>& NoteFolderWire::actions() {
  static const std::set<std::string, std::less<>> set = {
      "ADD_SELECTED_TO_FOLDER", "CREATE_SELECTED_FOLDER", "NOTE_FOLDER_CLOSE",
      "NOTE_FOLDER_RETRY",      "NOTE_FOLDER_RECONCILE",  "NOTE_FOLDER_MODE",
      "NOTE_FOLDER_PAGE",       "NOTE_FOLDER_CHOOSE",     "NOTE_FOLDER_CREATE"};
  return set;
}

bool NoteFolderWire::command(std::string_view action, const json& payload) {
  if (!actions().contains(action)) return false;
  const auto at = [&](std::string_view key) { return member(payload, key); };
  if (!RecipeWire::number(at("epoch"), 1) || !RecipeWire::number(at("revision"), 1)) return false;
  if (action == "NOTE_FOLDER_MODE") {
    return keys(payload, {"epoch", "revision", "mode"}) && oneOf(at("mode"), {"PICKER", "CREATE"});
  }
  if (action == "NOTE_FOLDER_PAGE") {
    return keys(payload, {"epoch", "revision", "direction"}) &&
           oneOf(at("direction"), {"NEXT", "PREVIOUS"});
  }
  if (action == "NOTE_FOLDER_CHOOSE") {
    return keys(payload, {"epoch", "revision", "token"}) && RecipeWire::uuid(at("token"));
  }
  if (action == "NOTE_FOLDER_CREATE") {
    if (!keys(payload, {"epoch", "revision", "name"}) || !FolderWire::text(at("name"), 100)) {
      return false;
    }
    return FolderHTTP::saveDraft(at("name")->get_ref<const std::string&>(), "", "");
  }
  return keys(payload, {"epoch", "revision"});
}

}  // namespace norvale
