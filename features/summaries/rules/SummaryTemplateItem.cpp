/*
 * Turns one JSON template object into a checked item, and the item back into the JSON that the
 * panel shows. The field readers report bad input as an empty optional, and `require` turns that
 * into a refusal, so `parse` stops at the first bad field. `parse` works from the outer keys
 * through the contents to the rule for the origin, then has `validateStructure` check the sections
 * before they are copied. `metadata` and `detail` read the finished item and check nothing again.
 */
#include "features/summaries/rules/SummaryTemplateItem.h"

#include <array>
#include <set>
#include <string_view>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/summaries/rules/SummaryReplyChecks.h"
#include "features/summaries/rules/SummaryTemplateCatalogue.h"
#include "features/summaries/rules/SummaryTemplateFailure.h"

namespace norvale {
namespace {

using nlohmann::json;

using summaries::refuseTemplateReply;

// Unwraps a reader's result or refuses the object. `refuseTemplateReply` must leave by throwing,
// since the next statement dereferences the optional.
template <class T>
T require(std::optional<T> value) {
  if (!value) refuseTemplateReply();
  return std::move(*value);
}

// Inclusive limit on the sum of context, titles and instructions plus 6 per section, so 20000
// passes and 20001 is refused.
constexpr std::int64_t kMaximumStructureBudget = 20000;
constexpr std::size_t kMaximumSections = 30;

// Texts passed here have already been through `text`, which refuses a string without a scalar
// count, so the fallback of 0 does not lower the budget.
std::size_t scalars(const std::string& text) {
  return unicodeScalarCount(text).value_or(0);
}

// Exact, case-sensitive match. The type check comes before `get_ref`, which throws the JSON
// library's own error on a non-string.
bool isStringIn(const json* value, std::initializer_list<std::string_view> allowed) {
  if (!value || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  for (auto option : allowed)
    if (text == option) return true;
  return false;
}

// Accepts two pairings: AUTO with a JSON null model, or MANUAL with a nonblank model id of up to
// 128 scalars. A mixed pair, such as AUTO with an id, matches neither return and falls through to
// the refusal.
void checkModelPolicy(const json* policy) {
  if (!policy || !keys(*policy, {"mode", "model_id"})) refuseTemplateReply();
  const json& mode = policy->at("mode");
  const json& model = policy->at("model_id");
  if (mode == "AUTO" && model.is_null()) return;
  if (mode == "MANUAL" && SummaryTemplateItem::text(&model, 128, true)) return;
  refuseTemplateReply();
}

}  // namespace

std::optional<std::string> SummaryTemplateItem::uuid(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (!crypto::UUID::isCanonical(text)) return std::nullopt;
  return text;
}

// The `norvale::` qualifier is needed: inside the class the plain name finds this two-argument
// member, which hides the namespace function.
std::optional<std::int64_t> SummaryTemplateItem::integer(const json* value, std::int64_t minimum) {
  return norvale::integer(value, minimum, kMaxSafeInteger);
}

std::optional<bool> SummaryTemplateItem::boolean(const json* value) {
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// The limit counts scalars, not bytes: 100 copies of a three-byte character take 300 bytes and
// still fit a maximum of 100. A string for which no count can be given is refused too.
std::optional<std::string> SummaryTemplateItem::text(const json* value, std::size_t maximum,
                                                     bool nonempty) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  auto count = unicodeScalarCount(text);
  if (!count || *count > maximum) return std::nullopt;
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (nonempty && !hasNonBlankScalar(text)) return std::nullopt;
  return text;
}

// A null pointer means the key is absent, which is valid. A key holding JSON null arrives as a
// non-null pointer to a non-string and is refused.
bool SummaryTemplateItem::validGenerationMode(const json* value) {
  return !value || isStringIn(value, {"ADAPTIVE", "STRUCTURED"});
}

// Usable without `parse`, so it repeats the key and count checks made there.
void SummaryTemplateItem::validateStructure(const json& structure) {
  if (!keys(structure, {"meeting_context", "sections"})) refuseTemplateReply();
  auto context = require(text(member(structure, "meeting_context"), 10000, true));
  const json& sections = structure.at("sections");
  if (!sections.is_array() || sections.empty() || sections.size() > kMaximumSections)
    refuseTemplateReply();
  auto budget = static_cast<std::int64_t>(scalars(context));
  std::set<std::string> seen;
  for (const json& section : sections) {
    if (!keys(section, {"id", "title", "instruction"})) refuseTemplateReply();
    auto id = require(uuid(member(section, "id")));
    // Comparing ids as plain text is enough to find duplicates, because `uuid` lets through one
    // spelling per id.
    if (!seen.insert(id).second) refuseTemplateReply();
    auto title = require(text(member(section, "title"), 100, true));
    auto instruction = require(text(member(section, "instruction"), 2000, true));
    // A context of 10000 with one section of title "t" and instruction "i" gives 10000 + 1 + 1 + 6
    // = 10008.
    budget += static_cast<std::int64_t>(scalars(title) + scalars(instruction) + 6);
  }
  // The sum can wait until after the loop: the limits on each text and on the section count keep
  // it at or below 10000 + 30 × 2106 = 73180, far from overflow.
  if (budget > kMaximumStructureBudget) refuseTemplateReply();
}

SummaryTemplateItem SummaryTemplateItem::parse(const json& object,
                                               const std::optional<std::string>& actor) {
  static constexpr std::array<std::string_view, 8> kBase = {
      "id", "version", "owner_id", "origin", "contents", "saved", "can_edit", "saved_version"};
  static constexpr std::array<std::string_view, 9> kWithMode = {
      "id",    "version",  "owner_id",      "origin",         "contents",
      "saved", "can_edit", "saved_version", "generation_mode"};
  // Two exact key sets, so `generation_mode` may be missing while any other extra or missing key
  // is refused.
  if (!keys(object, kBase) && !keys(object, kWithMode)) refuseTemplateReply();
  const json* mode = member(object, "generation_mode");
  if (!validGenerationMode(mode)) refuseTemplateReply();

  // Filled while the checks run; a refusal throws, so the caller does not receive a half-read
  // item.
  SummaryTemplateItem item;
  item.choice.id = require(uuid(member(object, "id")));
  item.choice.version = require(integer(member(object, "version"), 1));
  const json& origin = object.at("origin");
  if (!origin.is_string()) refuseTemplateReply();
  item.origin = origin.get<std::string>();
  item.saved = require(boolean(member(object, "saved")));
  item.canEdit = require(boolean(member(object, "can_edit")));
  // Starts at 0, whereas `version` above starts at 1.
  item.savedVersion = require(integer(member(object, "saved_version"), 0));

  const json& contents = object.at("contents");
  if (!keys(contents, {"name", "description", "icon", "category", "model_policy", "sharing", "kind",
                       "target", "structure"}))
    refuseTemplateReply();
  item.choice.name = require(text(member(contents, "name"), 100, true));
  item.description = require(text(member(contents, "description"), 500, false));
  // The icon must be valid but is not kept; neither projection carries it.
  require(text(member(contents, "icon"), 100, true));
  const json& category = contents.at("category");
  if (!category.is_string()) refuseTemplateReply();
  item.category = category.get<std::string>();
  bool knownCategory = false;
  for (const auto& name : summaryTemplateCategories()) knownCategory |= name == item.category;
  if (!knownCategory) refuseTemplateReply();
  // Kept as a pointer for the origin rule below, which dereferences it; the check on the next line
  // rules out null.
  const json* sharing = member(contents, "sharing");
  if (!isStringIn(sharing, {"PRIVATE", "WORKSPACE"})) refuseTemplateReply();
  if (!isStringIn(member(contents, "kind"), {"TEMPLATE"})) refuseTemplateReply();
  if (!isStringIn(member(contents, "target"), {"SINGLE"})) refuseTemplateReply();
  checkModelPolicy(member(contents, "model_policy"));

  const json& structure = contents.at("structure");
  // Checked here as well as in `validateStructure`, because the context and the sections array are
  // read before that call.
  if (!keys(structure, {"meeting_context", "sections"})) refuseTemplateReply();
  item.context = require(text(member(structure, "meeting_context"), 10000, true));
  const json& sections = structure.at("sections");
  if (!sections.is_array() || sections.empty() || sections.size() > kMaximumSections)
    refuseTemplateReply();

  const json& owner = object.at("owner_id");
  // A curated template has a JSON null owner and is not editable. A user template needs the actor
  // as owner, the edit right and private sharing.
  if (item.origin == "CURATED") {
    if (!owner.is_null() || item.canEdit) refuseTemplateReply();
  } else if (item.origin == "USER") {
    // `!actor` must be tested first: an owner that is not a UUID reads as an empty optional, which
    // would compare equal to an absent actor.
    if (!actor || uuid(&owner) != actor || !item.canEdit || *sharing != "PRIVATE")
      refuseTemplateReply();
  } else {
    refuseTemplateReply();
  }
  // Must precede the copy below, since up to here the single sections have not been looked at.
  validateStructure(structure);

  item.sections.assign(sections.begin(), sections.end());
  // An object without the key counts as STRUCTURED, so the detail pane has a mode to show in
  // either case.
  item.generationMode = mode ? mode->get<std::string>() : "STRUCTURED";
  return item;
}

json SummaryTemplateItem::metadata(bool modern) const {
  json row = {{"id", choice.id},
              {"version", choice.version},
              {"name", choice.name},
              {"description", description},
              {"category", category}};
  // `canCopy` is a constant, not a field of the item; the other three come from the parsed object.
  if (modern) {
    row["origin"] = origin;
    row["canEdit"] = canEdit;
    row["canCopy"] = true;
    row["saved"] = saved;
  }
  return row;
}

// Unlike the catalogue row, this carries the generation mode even without `modern`. The sections
// go out as the JSON objects that were received, in the same order.
json SummaryTemplateItem::detail(bool modern) const {
  json pane = {{"id", choice.id},
               {"version", choice.version},
               {"name", choice.name},
               {"description", description},
               {"meetingContext", context},
               {"sections", sections},
               {"generationMode", generationMode}};
  if (modern) {
    pane["origin"] = origin;
    pane["canEdit"] = canEdit;
    pane["canCopy"] = true;
    pane["saved"] = saved;
  }
  return pane;
}

}  // namespace norvale
