#include "features/folders/files/FolderFilesWire.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/recipes/rules/RecipeWire.h"

namespace norvale {

namespace {

using nlohmann::json;

bool commonKeys(const json& payload) {
  return RecipeWire::uuid(member(payload, "folderID")) &&
         RecipeWire::number(member(payload, "epoch"), 1) &&
         RecipeWire::number(member(payload, "revision"), 1);
}

}  // namespace

const std::set<std::string, std::less<>>& FolderFilesWire::actions() {
  static const std::set<std::string, std::less<>> set = {
      "FILES_OPEN",        "FILES_CLOSE",          "FILES_IMPORT",       "FILES_NEW_TEXT",
      "FILES_REFRESH",     "FILES_RECONCILE",      "FILES_SEARCH",       "FILES_PAGE",
      "FILES_OPEN_SOURCE", "FILES_EDIT_TEXT",      "FILES_DELETE",       "FILES_RETRY",
      "FILES_DOWNLOAD",    "FILES_DELETE_CONFIRM", "FILES_CANCEL_MODAL", "FILES_TEXT_DISCARD",
      "FILES_TEXT_STATUS", "FILES_TEXT_RESOLVE",   "FILES_SELECT",       "FILES_CLEAR_SELECTION"};
  return set;
}

const std::set<std::string, std::less<>>& FolderFilesWire::textActions() {
  static const std::set<std::string, std::less<>> set = {"FILES_TEXT_SAVE", "FILES_TEXT_CLOSE"};
  return set;
}

bool FolderFilesWire::text(const json* value, std::int64_t maximum) {
  if (value == nullptr || !value->is_string() || maximum < 0) return false;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.size() > 4 * static_cast<std::size_t>(maximum)) return false;
  std::optional<std::u32string> scalars = unicodeScalars(text);
  if (!scalars || scalars->size() > static_cast<std::size_t>(maximum)) return false;
  for (char32_t c : *scalars) {
    if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0x7F) return false;
  }
  return true;
}

bool FolderFilesWire::command(std::string_view action, const json& payload) {
  if (!actions().contains(action) || !commonKeys(payload)) return false;
  const auto at = [&](std::string_view key) { return member(payload, key); };
  const auto exactly = [&](std::initializer_list<std::string_view> own) {
    std::vector<std::string_view> expected = {"folderID", "epoch", "revision"};
    expected.insert(expected.end(), own.begin(), own.end());
    return keys(payload, expected);
  };

  if (action == "FILES_OPEN" || action == "FILES_CLOSE" || action == "FILES_IMPORT" ||
      action == "FILES_NEW_TEXT" || action == "FILES_REFRESH" || action == "FILES_RECONCILE" ||
      action == "FILES_CLEAR_SELECTION") {
    return exactly({});
  }
  if (action == "FILES_SEARCH") return exactly({"query"}) && text(at("query"), 200);
  if (action == "FILES_PAGE") {
    return exactly({"direction"}) && oneOf(at("direction"), {"NEXT", "PREVIOUS", "FIRST"});
  }
  if (action == "FILES_OPEN_SOURCE" || action == "FILES_EDIT_TEXT" || action == "FILES_DELETE" ||
      action == "FILES_RETRY" || action == "FILES_DOWNLOAD") {
    return exactly({"id"}) && RecipeWire::uuid(at("id"));
  }
  if (action == "FILES_DELETE_CONFIRM" || action == "FILES_CANCEL_MODAL" ||
      action == "FILES_TEXT_DISCARD") {
    return exactly({"modalToken"}) && RecipeWire::uuid(at("modalToken"));
  }
  if (action == "FILES_SELECT") {
    return exactly({"id", "selected"}) && RecipeWire::uuid(at("id")) &&
           RecipeWire::boolean(at("selected"));
  }
  if (action == "FILES_TEXT_RESOLVE") {
    return exactly({"modalToken", "choice"}) && RecipeWire::uuid(at("modalToken")) &&
           oneOf(at("choice"), {"KEEP_LOCAL", "USE_CURRENT"});
  }
  // "FILES_TEXT_STATUS", the last row.
  return exactly({"token", "draftRevision", "dirty", "composing"}) &&
         RecipeWire::uuid(at("token")) && RecipeWire::number(at("draftRevision"), 1) &&
         RecipeWire::boolean(at("dirty")) && RecipeWire::boolean(at("composing"));
}

bool FolderFilesWire::textCommand(std::string_view action, const json& payload) {
  if (!textActions().contains(action) || !commonKeys(payload)) return false;
  const auto at = [&](std::string_view key) { return member(payload, key); };
  if (!keys(payload, {"folderID", "epoch", "revision", "token", "draftRevision", "title", "text",
                      "composing"})) {
    return false;
  }
  return RecipeWire::uuid(at("token")) && RecipeWire::number(at("draftRevision"), 1) &&
         text(at("title"), 200) && text(at("text"), 100000) &&
         RecipeWire::boolean(at("composing")) && !at("composing")->get<bool>();
}

}  // namespace norvale
