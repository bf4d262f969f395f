#include "features/recipes/rules/RecipeWire.h"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"

namespace norvale {

namespace {

using nlohmann::json;

bool pageDirection(const json* value) {
  return oneOf(value, {"NEXT", "PREVIOUS"});
}

}  // namespace

bool RecipeWire::uuid(const json* value) {
  if (value == nullptr || !value->is_string()) return false;
  // Checked in place: selection and list states hold thousands of ids.
  return crypto::UUID::isCanonical(value->get_ref<const std::string&>());
}

bool RecipeWire::boolean(const json* value) {
  return value != nullptr && value->is_boolean();
}

bool RecipeWire::text(const json* value, std::int64_t limit, bool allowEmpty) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos) return false;
  std::optional<std::size_t> count = unicodeScalarCount(text);
  if (!count || limit < 0 || *count > static_cast<std::size_t>(limit)) return false;
  return allowEmpty || hasNonBlankScalar(text);
}

bool RecipeWire::number(const json* value, std::int64_t minimum) {
  return integer(value, minimum, kMaxSafeInteger).has_value();
}

bool RecipeWire::command(std::string_view action, const json& payload) {
  if (!payload.is_object()) return false;
  const auto at = [&](std::string_view key) { return member(payload, key); };
  if (!number(at("recipeEpoch"), 1)) return false;

  if (action == "LOAD_RECIPES") {
    return keys(payload, {"recipeEpoch", "tab", "query", "scenario"}) &&
           oneOf(at("tab"), {"DISCOVER", "MINE"}) && text(at("query"), 200, true) &&
           oneOf(at("scenario"), {"ALL", "ACROSS", "BEFORE", "DURING", "AFTER"});
  }
  if (action == "PAGE_RECIPES" || action == "PAGE_RECIPE_TARGETS") {
    return keys(payload, {"recipeEpoch", "revision", "direction"}) && number(at("revision"), 0) &&
           pageDirection(at("direction"));
  }
  if (action == "PREVIEW_RECIPE") {
    return keys(payload, {"recipeEpoch", "revision", "id", "itemRevision"}) &&
           number(at("revision"), 0) && uuid(at("id")) && number(at("itemRevision"), 1);
  }
  if (action == "SET_RECIPE_SAVED") {
    return keys(payload, {"recipeEpoch", "revision", "id", "itemRevision", "saved"}) &&
           number(at("revision"), 0) && uuid(at("id")) && number(at("itemRevision"), 1) &&
           boolean(at("saved"));
  }
  if (action == "SEARCH_RECIPE_TARGETS") {
    return keys(payload, {"recipeEpoch", "query"}) && text(at("query"), 200, true);
  }
  if (action == "SELECT_RECIPE_TARGET") {
    if (!keys(payload, {"recipeEpoch", "targetPickerRevision", "kind", "id"}) ||
        !number(at("targetPickerRevision"), 0)) {
      return false;
    }
    if (oneOf(at("kind"), {"MEETINGS", "FOLDER"})) return uuid(at("id"));
    if (oneOf(at("kind"), {"WORKSPACE"})) return at("id")->is_null();
    return false;
  }
  if (action == "SELECT_RECIPE_MODEL") {
    return keys(payload, {"recipeEpoch", "modelId"}) && text(at("modelId"), 200, false);
  }
  if (action == "RUN_RECIPE") {
    return keys(payload,
                {"recipeEpoch", "revision", "id", "itemRevision", "targetRevision", "modelId"}) &&
           number(at("revision"), 0) && uuid(at("id")) && number(at("itemRevision"), 1) &&
           number(at("targetRevision"), 0) && text(at("modelId"), 200, false);
  }
  if (action == "RETRY_RECIPE_RUN" || action == "OPEN_RECIPE_RESULT" ||
      action == "RESET_RECIPE_RUN") {
    return keys(payload, {"recipeEpoch", "ticket"}) && uuid(at("ticket"));
  }
  return false;
}

}  // namespace norvale
