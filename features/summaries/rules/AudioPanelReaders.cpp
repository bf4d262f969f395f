/*
 * Checks single JSON values of the recording panel's bridge and answers true or false. Each reader
 * first goes through stringOf or a type test, so an absent key and a wrong type both come out as
 * false. audioMicrophoneInput builds on the smaller readers and adds the rules that tie its fields
 * together.
 */
#include "features/summaries/rules/AudioPanelReaders.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"

namespace norvale {

namespace {

using nlohmann::json;

// Returns a pointer into the JSON value, without a copy; it is valid only while that value lives
// unchanged.
const std::string* stringOf(const json* value) {
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool isModelCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' ||
         c == '.' || c == '_' || c == '/' || c == '-';
}

// At most 256 UTF-16 code units and no control character (below U+0020 or
// U+007F); empty passes.
bool deviceLabel(const json* value) {
  const std::string* text = stringOf(value);
  if (!text) return false;
  // Text that cannot be decoded into scalars is refused before its length is measured.
  std::optional<std::u32string> scalars = unicodeScalars(*text);
  if (!scalars) return false;
  std::size_t units = 0;
  for (char32_t scalar : *scalars) {
    if (scalar < 0x20 || scalar == 0x7F) return false;
    // Scalars above U+FFFF take a surrogate pair in UTF-16, so 128 emoji of one such scalar each
    // fill the limit of 256.
    units += scalar > 0xFFFF ? 2 : 1;
  }
  return units <= 256;
}

}  // namespace

bool audioUUID(const json* value) {
  const std::string* text = stringOf(value);
  return text && crypto::UUID::isCanonical(*text);
}

bool audioBool(const json* value) {
  return value && value->is_boolean();
}

bool audioText(const json* value, std::size_t maximum) {
  const std::string* text = stringOf(value);
  if (!text || text->find('\0') != std::string::npos) return false;
  // Cheap bound first: a scalar takes at least one byte.
  if (text->size() <= maximum) return unicodeScalarCount(*text).has_value();
  std::optional<std::size_t> count = unicodeScalarCount(*text);
  return count && *count <= maximum;
}

bool audioModel(const json* value) {
  const std::string* text = stringOf(value);
  if (!text || text->empty() || text->size() > 200) return false;
  for (char c : *text)
    if (!isModelCharacter(c)) return false;
  return true;
}

bool audioSources(const json* value, bool nonempty) {
  if (!value || !value->is_array() || value->size() > 2) return false;
  if (nonempty && value->empty()) return false;
  std::set<std::string> seen;
  for (const json& element : *value) {
    const std::string* name = stringOf(&element);
    if (!name || (*name != "MIC" && *name != "SYSTEM")) return false;
    // An insert that adds nothing means a repeated name, so ["MIC", "MIC"] is refused.
    if (!seen.insert(*name).second) return false;
  }
  return true;
}

bool audioMicrophoneInput(const json* value) {
  // The key check comes first; the direct uses of selectedToken and devices below rely on those
  // members being present.
  if (!value || !keys(*value, {"loaded", "loading", "revision", "selection", "selectedToken",
                               "devices", "message"}))
    return false;
  const json& input = *value;
  if (!audioBool(member(input, "loaded")) || !audioBool(member(input, "loading"))) return false;
  if (!integer(member(input, "revision"), 0, kMaxSafeInteger)) return false;
  const std::string* selection = stringOf(member(input, "selection"));
  if (!selection || (*selection != "DEFAULT" && *selection != "AUTO" && *selection != "DEVICE" &&
                     *selection != "UNAVAILABLE"))
    return false;
  const json* selected = member(input, "selectedToken");
  if (!selected->is_null() && !audioUUID(selected)) return false;
  if (!audioText(member(input, "message"), 2000)) return false;
  const json* devices = member(input, "devices");
  if (!devices->is_array() || devices->size() > 256) return false;
  std::set<std::string> tokens;
  for (const json& device : *devices) {
    if (!keys(device, {"token", "label"})) return false;
    if (!audioUUID(member(device, "token")) || !deviceLabel(member(device, "label"))) return false;
    // The token was just checked to be a string, so get cannot throw here.
    if (!tokens.insert(device.at("token").get<std::string>()).second) return false;
  }
  // With "DEVICE" a null token fails in audioUUID before get is reached; with the other selections
  // a token must be null, even if it names a listed device.
  if (*selection == "DEVICE")
    return audioUUID(selected) && tokens.contains(selected->get<std::string>());
  return selected->is_null();
}

}  // namespace norvale
