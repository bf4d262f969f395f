/*
 * Checks one transcript row and the bounded texts inside it. The row check sorts the members into
 * ten pointers, reads from the keys present whether the row is live or authoritative, and only
 * then looks at the values. The label, text and speaker key go through transcriptText with limits
 * of their own. The pointers refer into the caller's JSON value and are used only during the call.
 */
#include "features/session/playback/AudioTranscriptRow.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"

namespace norvale {

namespace {

using nlohmann::json;

bool canonicalUUID(const json* value) {
  return value && value->is_string() &&
         crypto::UUID::isCanonical(value->get_ref<const std::string&>());
}

// Whether `key` is exactly `name`; the fixed length lets the comparison
// compile to a few loads.
template <std::size_t N>
bool named(std::string_view key, const char (&name)[N]) {
  // N counts the literal's closing NUL, so "id" has N = 3 and matches keys of 2 bytes. The size
  // test comes first to keep memcmp from reading past a shorter key.
  return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

}  // namespace

bool transcriptText(const json* value, std::size_t maximum, std::size_t bytes, bool nonempty) {
  if (!value || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  // The byte limit is tested before decoding, so an oversized string costs no scalar walk.
  if (text.size() > bytes || text.find('\0') != std::string::npos) return false;
  if (!nonempty) {
    // Blank text is allowed here, so the count is enough and the scalars are not needed.
    std::optional<std::size_t> count = unicodeScalarCount(text);
    return count && *count <= maximum;
  }
  std::optional<std::u32string> scalars = unicodeScalars(text);
  if (!scalars || scalars->size() > maximum) return false;
  for (char32_t scalar : *scalars)
    if (!isScriptWhiteSpaceOrLineTerminator(scalar)) return true;
  // An empty string skips the loop and ends here, as does one of white space alone.
  return false;
}

bool validAudioTranscriptRow(const json& row) {
  if (!row.is_object()) return false;
  // One walk over the members instead of a search per key: a panel state
  // carries up to 5000 rows and the searches were most of the cost of
  // checking it. Any key outside the ten refuses the row.
  const json* id = nullptr;
  const json* source = nullptr;
  const json* text = nullptr;
  const json* startMs = nullptr;
  const json* endMs = nullptr;
  const json* partId = nullptr;
  const json* partRevision = nullptr;
  const json* isFinal = nullptr;
  const json* speakerKey = nullptr;
  const json* label = nullptr;
  for (const auto& [key, value] : *row.get_ptr<const json::object_t*>()) {
    const json** slot = named(key, "id")             ? &id
                        : named(key, "source")       ? &source
                        : named(key, "text")         ? &text
                        : named(key, "startMs")      ? &startMs
                        : named(key, "endMs")        ? &endMs
                        : named(key, "partId")       ? &partId
                        : named(key, "partRevision") ? &partRevision
                        : named(key, "final")        ? &isFinal
                        : named(key, "speakerKey")   ? &speakerKey
                        : named(key, "speakerLabel") ? &label
                                                     : nullptr;
    if (!slot) return false;
    *slot = &value;
  }
  // A null pointer means the key was absent; a key with a JSON null value has a non-null pointer.
  if (!id || !source || !text || !startMs || !endMs) return false;
  // Any one of the four keys marks the row as authoritative, even with a null value, so a row with
  // partId alone is refused and not read as live.
  const bool authoritative = partId || partRevision || isFinal || speakerKey;
  if (authoritative && !(partId && partRevision && isFinal && speakerKey)) return false;
  if (label && !label->is_null() && !transcriptText(label, 200, 800, true)) return false;
  if (!canonicalUUID(id)) return false;
  const std::string* sourceName =
      source->is_string() ? source->get_ptr<const std::string*>() : nullptr;
  if (!sourceName || (*sourceName != "MIC" && *sourceName != "SYSTEM" && *sourceName != "IMPORTED"))
    return false;
  // Each byte limit is four times the scalar limit, the most UTF-8 can need: 20000 * 4 = 80000. It
  // never refuses a text that the scalar limit would admit.
  if (authoritative ? !transcriptText(text, 20000, 80000, false)
                    : !transcriptText(text, 100000, 400000, false))
    return false;
  auto start = integer(startMs, 0, kMaxSafeInteger);
  auto end = integer(endMs, 0, kMaxSafeInteger);
  // !start asks whether a value came back, so a start of 0 is valid. Equal times pass: 10 to 10 is
  // accepted, 10 to 9 is not.
  if (!start || !end || *end < *start) return false;
  if (!authoritative) return true;
  // The all-or-none test above guarantees that these four pointers are set.
  return canonicalUUID(partId) && integer(partRevision, 1, kMaxSafeInteger) &&
         isFinal->is_boolean() &&
         (speakerKey->is_null() || transcriptText(speakerKey, 200, 800, false));
}

}  // namespace norvale
