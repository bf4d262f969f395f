/*
 * Reads, checks and writes a recipe's content in its three JSON forms. Page JSON passes through
 * fromWire, which ends in validateRaw; service contents are rebuilt as page JSON and take the same
 * path, then must also pass errors. Stored JSON skips both checks. On the way out, savedContents
 * applies both rule sets before it normalises and writes.
 */
#include "features/recipes/rules/RecipeDraftFields.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/drafts/rules/DraftText.h"
#include "features/recipes/rules/RecipeDraftFailure.h"

namespace norvale {

namespace {

using nlohmann::json;

// Limits the page form as canonical JSON, all keys and escapes included, not the sum of the raw
// texts.
constexpr std::size_t kMaximumWireBytes = 262144;

[[noreturn]] void refuseFields() {
  throw RecipeDraftFailure(RecipeDraftFailure::Kind::invalid);
}

const std::string& requiredString(const json& object, std::string_view key) {
  const std::string* text = stringAt(object, key);
  if (text == nullptr) refuseFields();
  return *text;
}

}  // namespace

// Equal contents may still differ in bytes, since the texts are compared by Unicode equivalence.
bool RecipeDraftFields::operator==(const RecipeDraftFields& other) const {
  return sameUnicodeText(name, other.name) && sameUnicodeText(description, other.description) &&
         sameUnicodeText(icon, other.icon) && sameUnicodeText(category, other.category) &&
         sameUnicodeText(scenario, other.scenario) && sameUnicodeText(target, other.target) &&
         sameUnicodeText(prompt, other.prompt) && modelPolicy == other.modelPolicy;
}

RecipeDraftFields RecipeDraftFields::blank() {
  return RecipeDraftFields{"", "", "sparkles", "GENERAL", "AFTER", "SINGLE", "", {"AUTO", {}}};
}

json RecipeDraftFields::wire() const {
  return json{{"name", name},         {"description", description},
              {"icon", icon},         {"category", category},
              {"scenario", scenario}, {"target", target},
              {"prompt", prompt},     {"modelPolicy", modelPolicy.wire()}};
}

RecipeDraftFields RecipeDraftFields::fromWire(const json& wire) {
  // The key set is settled first, so the at("modelPolicy") below cannot miss.
  if (!keys(wire, {"name", "description", "icon", "category", "scenario", "target", "prompt",
                   "modelPolicy"})) {
    refuseFields();
  }
  RecipeDraftFields fields;
  fields.name = requiredString(wire, "name");
  fields.description = requiredString(wire, "description");
  fields.icon = requiredString(wire, "icon");
  fields.category = requiredString(wire, "category");
  fields.scenario = requiredString(wire, "scenario");
  fields.target = requiredString(wire, "target");
  fields.prompt = requiredString(wire, "prompt");
  std::optional<Policy> policy = Policy::fromWire(wire.at("modelPolicy"));
  if (!policy) refuseFields();
  fields.modelPolicy = std::move(*policy);
  fields.validateRaw();
  return fields;
}

// The limits for name, description, icon and prompt are twice those in errors(), so overlong text
// survives while it is being edited: a name of length 150 passes here but is listed by errors().
void RecipeDraftFields::validateRaw() const {
  if (!BridgeValues::text(name, 200, true) || !BridgeValues::text(description, 1000, true) ||
      !BridgeValues::text(icon, 200, true) || !BridgeValues::text(prompt, 40000, true)) {
    refuseFields();
  }
  if (!oneOf(category, {"GENERAL", "COMMERCIAL", "LEADERSHIP", "PRODUCT", "RECRUITING", "TEAM",
                        "VC", "OTHER"}) ||
      !oneOf(scenario, {"ACROSS", "BEFORE", "DURING", "AFTER"}) ||
      !oneOf(target, {"SINGLE", "MULTIPLE"}) || !oneOf(modelPolicy.mode, {"AUTO", "MANUAL"})) {
    refuseFields();
  }
  // The id is not matched against the mode here; AUTO with a model id passes and is left for
  // errors() to report.
  if (modelPolicy.modelId && !BridgeValues::text(*modelPolicy.modelId, 200, true)) refuseFields();
  // The exact size is written only when a bound does not already settle it.
  std::size_t bound = 256;  // keys, punctuation and the fixed vocabularies
  // Category, scenario, target and mode are not added: they were matched against short fixed lists
  // above, so the 256 covers them. This sum therefore has to come after those checks.
  for (const std::string* text : {&name, &description, &icon, &prompt}) {
    bound += escapedJSONSizeBound(*text);
  }
  if (modelPolicy.modelId) bound += escapedJSONSizeBound(*modelPolicy.modelId);
  // Passing the bound alone refuses nothing. A bound of 100256 skips the exact count, while one of
  // 300000 has the page form built and measured, and it is still accepted if that gives 200000.
  if (bound > kMaximumWireBytes && canonicalJSONSize(wire()) > kMaximumWireBytes) refuseFields();
}

std::vector<std::string> RecipeDraftFields::errors() const {
  // Each text as normalized() has it, copied only when it holds a CR (a
  // prompt runs to 120 KB and is checked on every store).
  std::string scratch;
  // The result may refer to `scratch`, which the next call overwrites, so each result has to be
  // used up before `plain` is called again.
  const auto plain = [&scratch](const std::string& text) -> const std::string& {
    if (text.find('\r') == std::string::npos) return text;
    scratch = withUnifiedLineBreaks(text);
    return scratch;
  };
  std::vector<std::string> failing;
  if (!BridgeValues::text(plain(name), 100, false)) failing.emplace_back("name");
  if (!BridgeValues::text(plain(description), 500, true)) failing.emplace_back("description");
  if (!BridgeValues::text(plain(icon), 100, false)) failing.emplace_back("icon");
  if (!BridgeValues::text(plain(prompt), 20000, false)) failing.emplace_back("prompt");
  const Policy& policy = modelPolicy;
  // AUTO must come without a model id and MANUAL with a valid one. Any other pairing, such as AUTO
  // with an id left over, is reported as "modelPolicy".
  const bool automatic = policy.mode == "AUTO" && !policy.modelId;
  const bool manual = policy.mode == "MANUAL" && policy.modelId &&
                      BridgeValues::text(plain(*policy.modelId), 200, false);
  if (!automatic && !manual) failing.emplace_back("modelPolicy");
  return failing;
}

bool RecipeDraftFields::isNormalized() const {
  // Looks for the pair, not for any CR: "a\rb" counts as normalised, "a\r\nb" does not.
  for (const std::string* text : {&name, &description, &icon, &prompt})
    if (text->find("\r\n") != std::string::npos) return false;
  return !modelPolicy.modelId || modelPolicy.modelId->find("\r\n") == std::string::npos;
}

RecipeDraftFields RecipeDraftFields::normalized() const {
  RecipeDraftFields plain = *this;
  plain.name = withUnifiedLineBreaks(name);
  plain.description = withUnifiedLineBreaks(description);
  plain.icon = withUnifiedLineBreaks(icon);
  plain.prompt = withUnifiedLineBreaks(prompt);
  if (modelPolicy.modelId) plain.modelPolicy.modelId = withUnifiedLineBreaks(*modelPolicy.modelId);
  return plain;
}

json RecipeDraftFields::savedContents() const {
  // Needed besides errors(), which does not look at category, scenario, target or the total size.
  validateRaw();
  if (!errors().empty()) refuseFields();
  const RecipeDraftFields plain = normalized();
  return json{{"kind", "RECIPE"},           {"sharing", "PRIVATE"},
              {"name", plain.name},         {"description", plain.description},
              {"icon", plain.icon},         {"category", plain.category},
              {"scenario", plain.scenario}, {"target", plain.target},
              {"prompt", plain.prompt},     {"model_policy", plain.modelPolicy.savedContents()}};
}

RecipeDraftFields RecipeDraftFields::fromSavedContents(const json& contents) {
  if (!keys(contents, {"kind", "sharing", "name", "description", "icon", "category", "scenario",
                       "target", "prompt", "model_policy"})) {
    refuseFields();
  }
  // Contents of another kind or sharing are refused, because the fields have no place for either
  // value and savedContents would write the fixed ones back.
  if (!oneOf(member(contents, "kind"), {"RECIPE"}) ||
      !oneOf(member(contents, "sharing"), {"PRIVATE"})) {
    refuseFields();
  }
  std::optional<json> policy = Policy::wireOfSavedContents(contents.at("model_policy"));
  if (!policy) refuseFields();
  json wire = json::object();
  // These seven keys are spelled the same in both forms; only the policy changes its key and
  // shape.
  for (const char* key :
       {"name", "description", "icon", "category", "scenario", "target", "prompt"}) {
    wire[key] = contents.at(key);
  }
  wire["modelPolicy"] = std::move(*policy);
  // fromWire checks the types and the loose bounds, so the values can be copied above without a
  // look at them.
  RecipeDraftFields fields = fromWire(wire);
  // The service's contents must meet the saving rules too, not just the loose bounds.
  if (!fields.errors().empty()) refuseFields();
  return fields;
}

json RecipeDraftFields::stored() const {
  json out = wire();
  // Replaces the page form's policy object whole; the other seven keys are the same in both forms.
  out["modelPolicy"] = modelPolicy.stored();
  return out;
}

// Types are checked but values are not: an unknown category or an overlong prompt is read as it
// stands until validateRaw is called.
RecipeDraftFields RecipeDraftFields::fromStored(const json& stored) {
  if (!stored.is_object()) refuseFields();
  RecipeDraftFields fields;
  fields.name = requiredString(stored, "name");
  fields.description = requiredString(stored, "description");
  fields.icon = requiredString(stored, "icon");
  fields.category = requiredString(stored, "category");
  fields.scenario = requiredString(stored, "scenario");
  fields.target = requiredString(stored, "target");
  fields.prompt = requiredString(stored, "prompt");
  const json* policy = member(stored, "modelPolicy");
  // A missing policy and an unreadable one both end up empty here and are refused by the same
  // check.
  std::optional<Policy> readPolicy = policy ? Policy::fromStored(*policy) : std::nullopt;
  if (!readPolicy) refuseFields();
  fields.modelPolicy = std::move(*readPolicy);
  return fields;
}

}  // namespace norvale
