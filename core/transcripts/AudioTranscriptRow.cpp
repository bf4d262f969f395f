/*
 * Decides whether a JSON value is a well-formed transcript row, without changing it. A row comes
 * in two forms, a plain one and an authoritative one with part fields, and the form found first
 * sets the permitted names and the text limits. The checks on single fields then rely on the names
 * having been checked.
 */
#include "core/transcripts/AudioTranscriptRow.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/crypto/UUID.h"
#include "core/text/UnicodeText.h"
#include "strict-json/BridgeValues.h"

namespace norvale {

namespace {

using nlohmann::json;

// The same set that ECMAScript's trim strips: U+FEFF counts as space, U+0085 and U+200B do not.
bool transcriptWhiteSpace(char32_t s) {
  return (s >= 0x09 && s <= 0x0D) || s == 0x20 || s == 0xA0 || s == 0x1680 ||
         (s >= 0x2000 && s <= 0x200A) || s == 0x2028 || s == 0x2029 || s == 0x202F || s == 0x205F ||
         s == 0x3000 || s == 0xFEFF;
}

bool canonicalUUID(const json* value) {
  return value && value->is_string() &&
         crypto::UUID::isCanonical(value->get_ref<const std::string&>());
}

}  // namespace

// maximum counts Unicode scalars and bytes counts UTF-8 bytes. Callers here pass four bytes per
// scalar, the longest UTF-8 form, so the byte test turns away oversized text before it is scanned.
bool transcriptText(const json* value, std::size_t maximum, std::size_t bytes, bool nonempty) {
  if (!value || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.size() > bytes || text.find('\0') != std::string::npos) return false;
  if (!nonempty) {
    std::optional<std::size_t> count = unicodeScalarCount(text);
    return count && *count <= maximum;
  }
  // Nonempty means one scalar that is not white space, so "" and "  " both fail.
  std::optional<std::u32string> scalars = unicodeScalars(text);
  if (!scalars || scalars->size() > maximum) return false;
  for (char32_t scalar : *scalars)
    if (!transcriptWhiteSpace(scalar)) return true;
  return false;
}

bool validAudioTranscriptRow(const json& row) {
  if (!row.is_object()) return false;
  // A single part field commits the row to the authoritative form, with all four names.
  const bool authoritative = member(row, "partId") || member(row, "partRevision") ||
                             member(row, "final") || member(row, "speakerKey");
  std::vector<std::string_view> names{"id", "source", "text", "startMs", "endMs"};
  if (authoritative) names.insert(names.end(), {"partId", "partRevision", "final", "speakerKey"});
  const json* label = member(row, "speakerLabel");
  if (label) names.push_back("speakerLabel");
  if (!keys(row, names)) return false;
  // A label may be null but not blank.
  if (label && !label->is_null() && !transcriptText(label, 200, 800, true)) return false;
  if (!canonicalUUID(member(row, "id"))) return false;
  const json& source = row.at("source");
  if (source != "MIC" && source != "SYSTEM" && source != "IMPORTED") return false;
  const json* text = member(row, "text");
  if (authoritative ? !transcriptText(text, 20000, 80000, false)
                    : !transcriptText(text, 100000, 400000, false))
    return false;
  auto start = integer(member(row, "startMs"), 0, kMaxSafeInteger);
  auto end = integer(member(row, "endMs"), 0, kMaxSafeInteger);
  // Equal times pass: a row from 5000 to 5000 is valid.
  if (!start || !end || *end < *start) return false;
  if (!authoritative) return true;
  // Dereferenced below without a null test, so the name check must stay ahead of it.
  const json* speakerKey = member(row, "speakerKey");
  return canonicalUUID(member(row, "partId")) &&
         integer(member(row, "partRevision"), 1, kMaxSafeInteger) && row.at("final").is_boolean() &&
         (speakerKey->is_null() || transcriptText(speakerKey, 200, 800, false));
}

}  // namespace norvale
