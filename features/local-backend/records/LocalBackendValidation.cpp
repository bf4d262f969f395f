/*
 * Reads single fields out of parsed JSON and turns each mismatch into one failure kind. The typed
 * readers build on string() and then apply the uuid() or hex() predicate, so a missing key, a
 * wrong type and a malformed text look the same to the caller. Whole documents enter through
 * exactIntegerJSON(), which normalises before it parses.
 */
#include "features/local-backend/records/LocalBackendValidation.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "base/json/ExactJSONIntegers.h"
#include "base/json/StrictJSONScanner.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"

namespace norvale {

namespace {
[[noreturn]] void refuseField() {
  throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::invalidPayload);
}

bool lowerHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
}  // namespace

std::int64_t LocalBackendValidation::integer(const nlohmann::json* value, std::int64_t minimum,
                                             std::int64_t maximum) {
  // The qualified name picks the free function of the namespace; unqualified, the call would find
  // this member and recurse.
  std::optional<std::int64_t> read = norvale::integer(value, minimum, maximum);
  if (!read) refuseField();
  return *read;
}

std::string LocalBackendValidation::string(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) refuseField();
  return value->get<std::string>();
}

bool LocalBackendValidation::boolean(const nlohmann::json* value) {
  if (value == nullptr || !value->is_boolean()) refuseField();
  return value->get<bool>();
}

std::string LocalBackendValidation::uuidValue(const nlohmann::json* value) {
  std::string text = string(value);
  if (!uuid(text)) refuseField();
  return text;
}

std::optional<std::string> LocalBackendValidation::nullableUUID(const nlohmann::json* value) {
  // Only a present JSON null gives nothing. A null pointer falls through to uuidValue(), which
  // refuses it.
  if (value != nullptr && value->is_null()) return std::nullopt;
  return uuidValue(value);
}

std::string LocalBackendValidation::hashValue(const nlohmann::json* value) {
  std::string text = string(value);
  if (!hex(text, 64)) refuseField();
  return text;
}

bool LocalBackendValidation::uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Upper-case digits are refused, so one identifier has one spelling and can be compared as
    // text.
    if (dash ? text[i] != '-' : !lowerHexDigit(text[i])) return false;
  }
  return true;
}

bool LocalBackendValidation::hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!lowerHexDigit(c)) return false;
  return true;
}

// Writes what nullableUUID() reads back as nothing: no text becomes JSON null, while an empty text
// stays "".
nlohmann::json LocalBackendValidation::null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json LocalBackendValidation::exactIntegerJSON(std::string_view data, std::size_t limit) {
  std::string normalized;
  try {
    normalized = ExactJSONIntegers::normalize(data, limit, [] {});
  } catch (...) {
    // Every refusal of the normaliser (size, numbers, strings) is the record's refusal.
    refuseField();
  }
  // Stands outside the try so that the scanner's own error is not turned into invalidPayload. With
  // a limit of 1000, up to 4000 bytes of normalised text are admitted.
  return StrictJSONScanner::parse(normalized, 4 * limit);
}

}  // namespace norvale
