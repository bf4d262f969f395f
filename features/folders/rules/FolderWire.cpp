#include "features/folders/rules/FolderWire.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/folders/rules/FolderDeletionWire.h"
#include "features/folders/rules/FolderHierarchyWire.h"
#include "features/folders/rules/FolderWireValues.h"
#include "features/recipes/rules/RecipeWire.h"

namespace norvale {

namespace {

using nlohmann::json;

using folders::counter;

bool word(const json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

}  // namespace

const std::set<std::string, std::less<>>& FolderWire::actions() {
  static const std::set<std::string, std::less<>> set = [] {
    std::set<std::string, std::less<>> all = {
        "OPEN_FOLDERS",        "NEW_FOLDER",         "OPEN_FOLDER",      "RENAME_FOLDER",
        "ADD_FOLDER_NOTES",    "REMOVE_FOLDER_NOTE", "OPEN_FOLDER_NOTE", "FOLDER_DRAFT",
        "FOLDER_COMMIT",       "FOLDER_CLOSE",       "FOLDER_CANCEL",    "FOLDER_ABANDON",
        "FOLDER_QUERY",        "FOLDER_PAGE",        "FOLDER_SELECT",    "FOLDER_SELECT_PAGE",
        "FOLDER_ADD_SELECTED", "FOLDER_RECONCILE",   "FOLDER_REFRESH",   "FOLDER_MORE_NOTES",
        "FOLDER_CHAT_LAYOUT"};
    all.insert(FolderHierarchyWire::actions().begin(), FolderHierarchyWire::actions().end());
    all.insert(FolderDeletionWire::actions().begin(), FolderDeletionWire::actions().end());
    return all;
  }();
  return set;
}

const std::set<std::string, std::less<>>& FolderWire::navigationActions() {
  static const std::set<std::string, std::less<>> set = {"OPEN_FOLDER", "RENAME_FOLDER",
                                                         "ADD_FOLDER_NOTES"};
  return set;
}

bool FolderWire::text(const json* value, std::int64_t maximum) {
  if (value == nullptr || !value->is_string() || maximum < 0) return false;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.size() > 4 * static_cast<std::size_t>(maximum)) return false;
  if (text.find('\0') != std::string::npos) return false;
  std::optional<std::size_t> count = unicodeScalarCount(text);
  return count && *count <= static_cast<std::size_t>(maximum);
}

bool FolderWire::command(std::string_view action, const json& payload) {
  if (std::optional<bool> answer = FolderDeletionWire::command(action, payload)) return *answer;
  if (std::optional<bool> answer = FolderHierarchyWire::command(action, payload)) return *answer;
  if (!payload.is_object()) return false;
  const auto at = [&](std::string_view key) { return member(payload, key); };

  if (action == "OPEN_FOLDERS" || action == "NEW_FOLDER") return payload.empty();
  if (!actions().contains(action)) return false;
  if (!counter(at("folderEpoch"))) return false;

  if (action == "FOLDER_DRAFT" || action == "FOLDER_COMMIT" || action == "FOLDER_CLOSE") {
    return keys(payload, {"folderEpoch", "modalRevision", "draftRevision", "name", "icon",
                          "description", "composing"}) &&
           counter(at("modalRevision")) && counter(at("draftRevision")) && text(at("name"), 200) &&
           text(at("icon"), 100) && text(at("description"), 2000) &&
           RecipeWire::boolean(at("composing"));
  }
  if (action == "FOLDER_CANCEL" || action == "FOLDER_ABANDON") {
    return keys(payload, {"folderEpoch", "modalRevision"}) && counter(at("modalRevision"));
  }
  if (action == "FOLDER_QUERY") {
    return keys(payload, {"folderEpoch", "query"}) && text(at("query"), 200);
  }

  if (!counter(at("projectionRevision"))) return false;
  if (navigationActions().contains(action)) {
    const bool token = payload.contains("navigationToken");
    const bool keySet =
        token ? keys(payload, {"folderEpoch", "projectionRevision", "id", "navigationToken"})
              : keys(payload, {"folderEpoch", "projectionRevision", "id"});
    return keySet && RecipeWire::uuid(at("id")) &&
           (!token || RecipeWire::uuid(at("navigationToken")));
  }
  if (action == "REMOVE_FOLDER_NOTE" || action == "OPEN_FOLDER_NOTE") {
    return keys(payload, {"folderEpoch", "projectionRevision", "id"}) && RecipeWire::uuid(at("id"));
  }
  if (action == "FOLDER_SELECT") {
    return keys(payload, {"folderEpoch", "projectionRevision", "id", "selected"}) &&
           RecipeWire::uuid(at("id")) && RecipeWire::boolean(at("selected"));
  }
  if (action == "FOLDER_SELECT_PAGE") {
    return keys(payload, {"folderEpoch", "projectionRevision", "selected"}) &&
           RecipeWire::boolean(at("selected"));
  }
  if (action == "FOLDER_CHAT_LAYOUT") {
    return keys(payload, {"folderEpoch", "projectionRevision", "slotToken", "slotRevision"}) &&
           RecipeWire::uuid(at("slotToken")) && counter(at("slotRevision"));
  }
  if (action == "FOLDER_PAGE") {
    if (!keys(payload, {"folderEpoch", "projectionRevision", "target", "direction"})) return false;
    const json* target = at("target");
    if (!word(target, "FOLDERS") && !word(target, "CANDIDATES") && !word(target, "NOTES")) {
      return false;
    }
    const json* direction = at("direction");
    if (word(direction, "NEXT") || word(direction, "PREVIOUS")) return true;
    return word(target, "NOTES") && word(direction, "FIRST");
  }
  if (action == "FOLDER_ADD_SELECTED" || action == "FOLDER_RECONCILE" ||
      action == "FOLDER_REFRESH" || action == "FOLDER_MORE_NOTES") {
    return keys(payload, {"folderEpoch", "projectionRevision"});
  }
  return false;
}

}  // namespace norvale
