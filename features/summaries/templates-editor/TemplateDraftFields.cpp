/*
 * Checks a template's content and converts it between the page's, the stored and the service's
 * JSON. Page JSON enters through fromWire, which ends in validateRaw; the service's contents are
 * rebuilt as page JSON, take the same path and must then pass errors() too. Stored JSON is read
 * for shape only, so whoever calls fromStored still has to validate the result. On the way out,
 * savedContents applies both rule sets and writes normalised text, while wire and stored write the
 * texts as they stand.
 */
#include "features/summaries/templates-editor/TemplateDraftFields.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/text/UnicodeText.h"
#include "features/drafts/rules/DraftText.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"

namespace norvale {

namespace {

using nlohmann::json;

constexpr std::size_t kMaximumWireBytes = 524288;
// A draft of 31 to 60 sections can be kept but not sent: validateRaw uses this limit, errors() the
// next one.
constexpr std::size_t kMaximumRawSections = 60;
constexpr std::size_t kMaximumSections = 30;
constexpr std::size_t kMaximumCompiled = 20000;
constexpr std::size_t kCompiledSectionOverhead = 6;

[[noreturn]] void refuseFields() {
  throw TemplateDraftFailure(TemplateDraftFailure::Kind::invalid);
}

// Clean (well-formed, no U+0000) and at most `limit` scalars; with
// `allowBlank` off also not made of white space and line breaks only.
bool fieldText(const std::string& text, std::size_t limit, bool allowBlank) {
  // U+0000 is a valid scalar, so a well-formedness check alone would let it through.
  if (text.find('\0') != std::string::npos) return false;
  const std::optional<std::size_t> count = unicodeScalarCount(text);
  // Malformed text has no count and is refused like text that is too long. The limit itself is
  // allowed: with 100, a text of 100 scalars passes and one of 101 fails.
  if (!count || *count > limit) return false;
  return allowBlank || hasNonBlankScalar(text);
}

// Malformed text counts by its bytes, so compiledSize always has a number to add; errors() reports
// such a text under its own path anyway.
std::size_t scalarLength(const std::string& text) {
  return unicodeScalarCount(text).value_or(text.size());
}

// The reference points into `object`, so callers copy the text while that value is alive.
const std::string& requiredString(const json& object, std::string_view key) {
  const std::string* text = stringAt(object, key);
  if (text == nullptr) refuseFields();
  return *text;
}

json sectionsJSON(const std::vector<TemplateDraftFields::Section>& sections) {
  // Starting from an array makes an empty list come out as [] and not null, which fromWire would
  // refuse.
  json out = json::array();
  for (const TemplateDraftFields::Section& section : sections) {
    out.push_back(
        json{{"id", section.id}, {"title", section.title}, {"instruction", section.instruction}});
  }
  return out;
}

}  // namespace

bool TemplateDraftFields::Section::operator==(const Section& other) const {
  return sameUnicodeText(id, other.id) && sameUnicodeText(title, other.title) &&
         sameUnicodeText(instruction, other.instruction);
}

// Section order matters, since the lists compare position by position. Line breaks are not unified
// first, so content with "\r\n" differs from its own normalized() copy.
bool TemplateDraftFields::operator==(const TemplateDraftFields& other) const {
  return sameUnicodeText(name, other.name) && sameUnicodeText(description, other.description) &&
         sameUnicodeText(icon, other.icon) && sameUnicodeText(category, other.category) &&
         modelPolicy == other.modelPolicy &&
         sameUnicodeText(meetingContext, other.meetingContext) && sections == other.sections;
}

const std::vector<std::string>& TemplateDraftFields::categories() {
  // Built once, on the first call; the language lets one thread do it while others wait, and the
  // reference then stays valid.
  static const std::vector<std::string> codes{"GENERAL",    "COMMERCIAL", "LEADERSHIP", "PRODUCT",
                                              "RECRUITING", "TEAM",       "VC",         "OTHER"};
  return codes;
}

// The id is written in lower case because validateRaw refuses any other spelling. The result may
// be kept, but errors() holds it back until the name, the context and the section's texts are
// filled in.
TemplateDraftFields TemplateDraftFields::blank(const crypto::UUID& section) {
  return TemplateDraftFields{
      "", "", "note", "GENERAL", {"AUTO", {}}, "", {Section{section.lowercaseString(), "", ""}}};
}

json TemplateDraftFields::wire() const {
  return json{{"name", name},
              {"description", description},
              {"icon", icon},
              {"category", category},
              {"modelPolicy", modelPolicy.wire()},
              {"meetingContext", meetingContext},
              {"sections", sectionsJSON(sections)}};
}

TemplateDraftFields TemplateDraftFields::fromWire(const json& wire) {
  // With the key set settled first, each at() below finds its key, and an unknown key is refused
  // instead of silently dropped.
  if (!keys(wire, {"name", "description", "icon", "category", "modelPolicy", "meetingContext",
                   "sections"})) {
    refuseFields();
  }
  TemplateDraftFields fields;
  fields.name = requiredString(wire, "name");
  fields.description = requiredString(wire, "description");
  fields.icon = requiredString(wire, "icon");
  fields.category = requiredString(wire, "category");
  std::optional<Policy> policy = Policy::fromWire(wire.at("modelPolicy"));
  if (!policy) refuseFields();
  fields.modelPolicy = std::move(*policy);
  fields.meetingContext = requiredString(wire, "meetingContext");
  const json& sections = wire.at("sections");
  if (!sections.is_array()) refuseFields();
  for (const json& section : sections) {
    if (!keys(section, {"id", "title", "instruction"})) refuseFields();
    fields.sections.push_back(Section{requiredString(section, "id"),
                                      requiredString(section, "title"),
                                      requiredString(section, "instruction")});
  }
  // Runs last because the size bound needs the whole content in place.
  fields.validateRaw();
  return fields;
}

void TemplateDraftFields::validateRaw() const {
  if (!fieldText(name, 200, true) || !fieldText(description, 1000, true) ||
      !fieldText(icon, 200, true)) {
    refuseFields();
  }
  const std::vector<std::string>& codes = categories();
  if (std::find(codes.begin(), codes.end(), category) == codes.end()) refuseFields();
  if (!fieldText(meetingContext, 20000, true)) refuseFields();
  if (sections.size() > kMaximumRawSections) refuseFields();
  if (!oneOf(modelPolicy.mode, {"AUTO", "MANUAL"})) refuseFields();
  // An empty id passes here, and so does AUTO with an id; whether mode and id fit together is left
  // to errors(), so a half-made choice can still be kept.
  if (modelPolicy.modelId && !fieldText(*modelPolicy.modelId, 128, true)) refuseFields();
  std::set<std::string> seen;
  for (const Section& section : sections) {
    // The canonical check comes before the insert, so two spellings of one UUID cannot count as
    // different ids. insert() gives false for an id already seen.
    if (!crypto::UUID::isCanonical(section.id) || !seen.insert(section.id).second) refuseFields();
    if (!fieldText(section.title, 200, true) || !fieldText(section.instruction, 4000, true)) {
      refuseFields();
    }
  }
  // The exact size is written only when a bound does not already settle it.
  std::size_t bound = 512;  // keys, punctuation and the fixed vocabularies
  for (const std::string* text : {&name, &description, &icon, &meetingContext}) {
    bound += escapedJSONSizeBound(*text);
  }
  if (modelPolicy.modelId) bound += escapedJSONSizeBound(*modelPolicy.modelId);
  for (const Section& section : sections) {
    // 96 has to cover what a section adds besides its two texts. In compact JSON that is 74 bytes:
    // the 36-character id, the keys, the punctuation and a separating comma. A longer or
    // additional key must still fit, or the bound could fall below the real size.
    bound += 96 + escapedJSONSizeBound(section.title) + escapedJSONSizeBound(section.instruction);
  }
  // The bound may be too high but must never be too low: a high one only costs the exact
  // measurement, while a low one would skip it and let oversized content through.
  if (bound > kMaximumWireBytes && canonicalJSONSize(wire()) > kMaximumWireBytes) refuseFields();
}

// Counts the texts as they stand, so "\r\n" is two scalars unless the caller normalises first, as
// errors() does. A context of 10 with one section of title 4 and instruction 9 gives 10 + 4 + 9 +
// 6 = 29.
std::size_t TemplateDraftFields::compiledSize() const {
  std::size_t size = scalarLength(meetingContext);
  for (const Section& section : sections) {
    size +=
        scalarLength(section.title) + scalarLength(section.instruction) + kCompiledSectionOverhead;
  }
  return size;
}

std::vector<std::string> TemplateDraftFields::errors() const {
  // The limits apply to the text that would be sent: a title of 99 letters and "\r\n" is 101
  // scalars as typed but 100 here, and passes.
  const TemplateDraftFields plain = normalized();
  std::vector<std::string> failing;
  const Policy& policy = plain.modelPolicy;
  // An id that is present but empty still breaks AUTO, since only its absence counts.
  const bool automatic = policy.mode == "AUTO" && !policy.modelId;
  const bool manual = policy.mode == "MANUAL" && policy.modelId && !policy.modelId->empty();
  if (!automatic && !manual) failing.emplace_back("modelPolicy");
  // Paths are returned in the order of these checks, so moving one changes the result. The
  // description alone may be blank.
  if (!fieldText(plain.name, 100, false)) failing.emplace_back("name");
  if (!fieldText(plain.description, 500, true)) failing.emplace_back("description");
  if (!fieldText(plain.icon, 100, false)) failing.emplace_back("icon");
  if (!fieldText(plain.meetingContext, 10000, false)) failing.emplace_back("meetingContext");
  if (plain.sections.empty() || plain.sections.size() > kMaximumSections) {
    failing.emplace_back("sections");
  }
  for (std::size_t index = 0; index < plain.sections.size(); ++index) {
    const Section& section = plain.sections[index];
    const std::string prefix = "sections." + std::to_string(index);
    if (!fieldText(section.title, 100, false)) failing.push_back(prefix + ".title");
    if (!fieldText(section.instruction, 2000, false)) failing.push_back(prefix + ".instruction");
  }
  // Each field can pass by itself and the sum still fail: a context of 10000 and 30 sections of
  // 100 + 2000 + 6 make 73180.
  if (plain.compiledSize() > kMaximumCompiled) failing.emplace_back("compiled");
  return failing;
}

// A second pass can change the text again: "\r\r\n" becomes "\r\n", which would then become "\n".
// errors() and savedContents() each start from the original content, so the text that is judged is
// the text that is sent.
TemplateDraftFields TemplateDraftFields::normalized() const {
  TemplateDraftFields plain = *this;
  plain.name = withUnifiedLineBreaks(name);
  plain.description = withUnifiedLineBreaks(description);
  plain.icon = withUnifiedLineBreaks(icon);
  plain.meetingContext = withUnifiedLineBreaks(meetingContext);
  for (Section& section : plain.sections) {
    section.title = withUnifiedLineBreaks(section.title);
    section.instruction = withUnifiedLineBreaks(section.instruction);
  }
  return plain;
}

json TemplateDraftFields::savedContents() const {
  // errors() looks at neither the category nor the section ids, so an empty list from it is not
  // enough without this call.
  validateRaw();
  if (!errors().empty()) refuseFields();
  const TemplateDraftFields plain = normalized();
  return json{{"name", plain.name},
              {"description", plain.description},
              {"icon", plain.icon},
              {"category", plain.category},
              {"model_policy", plain.modelPolicy.savedContents()},
              {"sharing", "PRIVATE"},
              {"kind", "TEMPLATE"},
              {"target", "SINGLE"},
              {"structure", json{{"meeting_context", plain.meetingContext},
                                 {"sections", sectionsJSON(plain.sections)}}}};
}

TemplateDraftFields TemplateDraftFields::fromSavedContents(const json& contents) {
  if (!keys(contents, {"name", "description", "icon", "category", "model_policy", "sharing", "kind",
                       "target", "structure"})) {
    refuseFields();
  }
  // The struct has no fields for these three values. Accepting another one would lose it, and
  // savedContents would write the fixed word in its place.
  if (!oneOf(member(contents, "sharing"), {"PRIVATE"}) ||
      !oneOf(member(contents, "kind"), {"TEMPLATE"}) ||
      !oneOf(member(contents, "target"), {"SINGLE"})) {
    refuseFields();
  }
  std::optional<json> policy = Policy::wireOfSavedContents(contents.at("model_policy"));
  const json& structure = contents.at("structure");
  if (!policy || !keys(structure, {"meeting_context", "sections"})) refuseFields();
  // Only the policy and two key names differ from the page form, so rebuilding that form lets
  // fromWire apply its shape checks and loose bounds here as well.
  json wire = json::object();
  for (const char* key : {"name", "description", "icon", "category"}) wire[key] = contents.at(key);
  wire["modelPolicy"] = std::move(*policy);
  wire["meetingContext"] = structure.at("meeting_context");
  wire["sections"] = structure.at("sections");
  TemplateDraftFields fields = fromWire(wire);
  // An empty name gets through fromWire, which allows blanks, and is refused at this point.
  if (!fields.errors().empty()) refuseFields();
  return fields;
}

// Starts from the page form, so a key added to wire() also lands in stored records; fromStored
// ignores it until it is taught to read it.
json TemplateDraftFields::stored() const {
  json out = wire();
  out["modelPolicy"] = modelPolicy.stored();
  return out;
}

TemplateDraftFields TemplateDraftFields::fromStored(const json& stored) {
  if (!stored.is_object()) refuseFields();
  TemplateDraftFields fields;
  fields.name = requiredString(stored, "name");
  fields.description = requiredString(stored, "description");
  fields.icon = requiredString(stored, "icon");
  fields.category = requiredString(stored, "category");
  const json* policy = member(stored, "modelPolicy");
  // A missing policy and an unreadable one both leave this empty, so the next check refuses
  // either.
  std::optional<Policy> readPolicy = policy ? Policy::fromStored(*policy) : std::nullopt;
  if (!readPolicy) refuseFields();
  fields.modelPolicy = std::move(*readPolicy);
  fields.meetingContext = requiredString(stored, "meetingContext");
  const json* sections = member(stored, "sections");
  if (sections == nullptr || !sections->is_array()) refuseFields();
  for (const json& section : *sections) {
    if (!section.is_object()) refuseFields();
    fields.sections.push_back(Section{requiredString(section, "id"),
                                      requiredString(section, "title"),
                                      requiredString(section, "instruction")});
  }
  return fields;
}

}  // namespace norvale
