/*
 * Checks the templates slot of the panel state and refuses it at the first rule it breaks. The
 * schema version is read first, because it decides which keys the page, its items and its detail
 * must carry; the Shape made from it is handed to the item and detail checks. Key sets are checked
 * before values, so later lookups can rely on the keys being there. Nothing is stored or changed.
 */
#include "features/summaries/rules/SummaryTemplateCatalogue.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/summaries/rules/AudioPanelFrameChecks.h"
#include "features/summaries/rules/AudioPanelReaders.h"

namespace norvale {

namespace {

using nlohmann::json;

using audiopanel::refuse;

using audiopanel::require;

// The comparison is exact, so "TEAM" passes and "team" does not. An absent value, null or a
// non-string gives false.
bool category(const json* value) {
  if (!value || !value->is_string()) return false;
  const auto& names = summaryTemplateCategories();
  return std::find(names.begin(), names.end(), value->get_ref<const std::string&>()) != names.end();
}

// A text of at most `maximum` scalars that is not blank.
bool filledText(const json* value, std::size_t maximum) {
  // The order matters: get_ref throws a json type error on a value that is not a string, so
  // audioText has to pass first.
  return audioText(value, maximum) && hasNonBlankScalar(value->get_ref<const std::string&>());
}

// Lengths are counted in Unicode scalars, not bytes. A text for which no count can be made adds 0.
std::size_t scalars(const json& text) {
  return unicodeScalarCount(text.get_ref<const std::string&>()).value_or(0);
}

// A present but unreadable "schemaVersion" gives versioned true with no version, a combination
// that validateSummaryTemplates refuses.
struct Shape {
  bool versioned = false;  // "schemaVersion" is present
  std::optional<std::int64_t> version;
};

// The part that items, the detail and the selection have in common.
void identity(const json& object) {
  require(audioUUID(member(object, "id")));
  require(integer(member(object, "version"), 1, kMaxSafeInteger).has_value());
  require(filledText(member(object, "name"), 100));
}

void capability(const json& object, const Shape& shape) {
  if (shape.version == 4) require(audioBool(member(object, "saved")));
  if (!shape.versioned) return;
  require(oneOf(member(object, "origin"), {"CURATED", "USER"}));
  require(audioBool(member(object, "canEdit")) && audioBool(member(object, "canCopy")));
  // A curated template may never be editable; for a user template either value of "canEdit"
  // passes.
  if (object.at("origin") == "CURATED") require(object.at("canEdit") == false);
}

// Builds the key names expected for a shape. An item has 5 base names, 8 with any schema version
// and 9 in version 4, where "saved" joins.
std::vector<std::string_view> templateKeys(const Shape& shape,
                                           std::initializer_list<std::string_view> base) {
  std::vector<std::string_view> names(base);
  if (shape.versioned) names.insert(names.end(), {"origin", "canEdit", "canCopy"});
  if (shape.version == 4) names.push_back("saved");
  return names;
}

void catalogueItem(const json& item, const Shape& shape) {
  require(keys(item, templateKeys(shape, {"id", "version", "name", "description", "category"})));
  capability(item, shape);
  identity(item);
  require(audioText(member(item, "description"), 500));
  require(category(member(item, "category")));
}

void detail(const json& value, const Shape& shape) {
  std::vector<std::string_view> names =
      templateKeys(shape, {"id", "version", "name", "description", "meetingContext", "sections"});
  // This key is optional: it is expected only when present, so the key check passes with or
  // without it and the value is checked afterwards.
  if (member(value, "generationMode")) names.push_back("generationMode");
  require(keys(value, names));
  if (const json* mode = member(value, "generationMode"))
    require(oneOf(mode, {"ADAPTIVE", "STRUCTURED"}));
  capability(value, shape);
  identity(value);
  require(audioText(member(value, "description"), 500));
  require(filledText(member(value, "meetingContext"), 10000));
  const json& sections = value.at("sections");
  require(sections.is_array() && !sections.empty() && sections.size() <= 30);
  std::set<std::string> ids;
  // The context and all sections share one budget of 20000 scalars, and each section costs 6 on
  // top of its texts. A context of 10000, four sections of 6 + 100 + 2000 and one of 6 + 1 + 1569
  // come to exactly 20000 and pass. The single limits alone would let 30 full sections through.
  std::size_t budget = scalars(value.at("meetingContext"));
  for (const json& section : sections) {
    require(keys(section, {"id", "title", "instruction"}));
    require(audioUUID(member(section, "id")));
    require(filledText(member(section, "title"), 100));
    require(filledText(member(section, "instruction"), 2000));
    budget += 6 + scalars(section.at("title")) + scalars(section.at("instruction"));
  }
  for (const json& section : sections) ids.insert(section.at("id").get<std::string>());
  // A repeated section id collapses in the set and makes it smaller than the list.
  require(ids.size() == sections.size());
  require(budget <= 20000);
}

}  // namespace

// The array is a function-local static, so it is built once, even with several threads calling,
// and the reference stays valid while the program runs.
const std::array<std::string, 8>& summaryTemplateCategories() {
  static const std::array<std::string, 8> names{"GENERAL",    "COMMERCIAL", "LEADERSHIP", "PRODUCT",
                                                "RECRUITING", "TEAM",       "VC",         "OTHER"};
  return names;
}

void validateSummaryTemplates(const json& value) {
  require(value.is_object());
  if (const json* loadFailed = member(value, "loadFailed")) require(audioBool(loadFailed));

  Shape shape;
  const json* schemaVersion = member(value, "schemaVersion");
  shape.versioned = schemaVersion != nullptr;
  // A value such as the string "2" leaves version empty although the key is present; the version
  // check below then refuses the page.
  if (schemaVersion) shape.version = integer(schemaVersion, 0, kMaxSafeInteger);
  std::vector<std::string_view> names{"revision", "selectionRevision", "loading", "status",
                                      "query",    "category",          "items",   "hasMore",
                                      "detail",   "selection"};
  if (member(value, "loadFailed")) names.push_back("loadFailed");
  if (shape.versioned) names.insert(names.end(), {"schemaVersion", "tab", "editingAvailable"});
  if (shape.version == 3 || shape.version == 4) names.push_back("canPrevious");
  if (shape.version == 4) names.insert(names.end(), {"saveAvailable", "saveOperation"});
  // From here on the expected names are known to be present, which the dereferences and value.at
  // calls below depend on.
  require(keys(value, names));

  if (shape.versioned) {
    require(shape.version == 2 || shape.version == 3 || shape.version == 4);
    require(oneOf(member(value, "tab"), {"DISCOVER", "MINE"}));
    require(audioBool(member(value, "editingAvailable")));
  }
  if (shape.version == 3 || shape.version == 4) require(audioBool(member(value, "canPrevious")));
  require(integer(member(value, "revision"), 0, kMaxSafeInteger).has_value());
  require(integer(member(value, "selectionRevision"), 0, kMaxSafeInteger).has_value());
  require(audioBool(member(value, "loading")) && audioBool(member(value, "hasMore")));
  require(audioText(member(value, "status"), 2000) && audioText(member(value, "query"), 200));
  const json* catalogueCategory = member(value, "category");
  require(catalogueCategory->is_null() || category(catalogueCategory));

  const json& items = value.at("items");
  require(items.is_array() && items.size() <= 20);
  // Only the rough form is checked here; each item is checked in full further down, once the save
  // operation has been dealt with.
  for (const json& item : items) require(item.is_object());

  const json& detailValue = value.at("detail");
  if (shape.version == 4) {
    require(audioBool(member(value, "saveAvailable")));
    const json& operation = value.at("saveOperation");
    // A running or failed save must concern the curated template shown in the detail. The detail
    // is therefore checked in full before its id and origin are compared.
    if (!operation.is_null()) {
      require(value.at("saveAvailable") == true);
      require(keys(operation, {"itemId", "desired", "state"}));
      require(audioUUID(member(operation, "itemId")) && audioBool(member(operation, "desired")));
      require(oneOf(member(operation, "state"), {"SAVING", "RETRY"}));
      require(detailValue.is_object());
      detail(detailValue, shape);
      require(detailValue.at("id") == operation.at("itemId"));
      require(detailValue.at("origin") == "CURATED");
    }
  }

  std::set<std::string> ids;
  for (const json& item : items) {
    catalogueItem(item, shape);
    ids.insert(item.at("id").get<std::string>());
  }
  // Items must have distinct ids, as the sections of a detail must.
  require(ids.size() == items.size());

  const json& selection = value.at("selection");
  if (!selection.is_null()) {
    require(keys(selection, {"id", "version", "name", "availability"}));
    identity(selection);
    require(oneOf(member(selection, "availability"), {"READY", "CHANGED", "UNAVAILABLE"}));
  }
  // Null means that no template is being looked at. A detail already checked for a save operation
  // is checked again here, which changes nothing.
  if (!detailValue.is_null()) detail(detailValue, shape);
}

}  // namespace norvale
