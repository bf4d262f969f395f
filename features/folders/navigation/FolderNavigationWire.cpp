#include "features/folders/navigation/FolderNavigationWire.h"

#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/json/BridgeValues.h"
#include "features/recipes/rules/RecipeWire.h"

namespace norvale {

namespace {

using nlohmann::json;

// Each action's own payload keys, beyond "navigationEpoch" and
// "projectionRevision".
const std::map<std::string, std::vector<std::string_view>, std::less<>>& actionKeys() {
  static const std::map<std::string, std::vector<std::string_view>, std::less<>> table = {
      {"FOLDER_NAV_ROOTS_PAGE", {"scopeToken", "pageToken"}},
      {"FOLDER_NAV_TOGGLE", {"rowToken", "expanded"}},
      {"FOLDER_NAV_CHILDREN_PAGE", {"rootToken", "scopeToken", "pageToken"}},
      {"FOLDER_NAV_POPUP_OPEN", {"openToken"}},
      {"FOLDER_NAV_POPUP_CLOSE", {"popupRevision", "openToken"}},
      {"FOLDER_NAV_POPUP_PAGE", {"popupRevision", "openToken", "scopeToken", "pageToken"}},
      {"FOLDER_NAV_OPEN", {"rowToken"}},
      {"FOLDER_NAV_BACK", {"backToken"}},
      {"FOLDER_NAV_RETRY", {"scopeToken"}},
  };
  return table;
}

}  // namespace

const std::set<std::string, std::less<>>& FolderNavigationWire::actions() {
  static const std::set<std::string, std::less<>> set = [] {
    std::set<std::string, std::less<>> names;
    for (const auto& [name, unused] : actionKeys()) names.insert(name);
    return names;
  }();
  return set;
}

bool FolderNavigationWire::command(std::string_view action, const json& payload) {
  const auto row = actionKeys().find(action);
  if (row == actionKeys().end()) return false;
  if (!RecipeWire::number(member(payload, "navigationEpoch"), 1) ||
      !RecipeWire::number(member(payload, "projectionRevision"), 1)) {
    return false;
  }
  std::vector<std::string_view> expected = {"navigationEpoch", "projectionRevision"};
  expected.insert(expected.end(), row->second.begin(), row->second.end());
  if (!keys(payload, expected)) return false;
  for (std::string_view key : row->second) {
    const json* value = member(payload, key);
    const bool valid = key == "expanded"        ? RecipeWire::boolean(value)
                       : key == "popupRevision" ? RecipeWire::number(value, 1)
                                                : RecipeWire::uuid(value);
    if (!valid) return false;
  }
  return true;
}

}  // namespace norvale
