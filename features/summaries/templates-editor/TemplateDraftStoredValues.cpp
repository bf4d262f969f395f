/*
 * Reads typed values out of a stored JSON object: a missing or mistyped string, integer or object
 * is refused as TemplateDraftFailure(invalid), while optional reports absence as a null pointer.
 */
#include "features/summaries/templates-editor/TemplateDraftStoredValues.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/json/BridgeValues.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"

namespace norvale::template_draft_stored {

namespace {

[[noreturn]] void refuseStored() {
  throw TemplateDraftFailure(TemplateDraftFailure::Kind::invalid);
}

}  // namespace

const std::string& string(const nlohmann::json& object, std::string_view key) {
  const std::string* text = stringAt(object, key);
  if (text == nullptr) refuseStored();
  return *text;
}

std::int64_t integer(const nlohmann::json& object, std::string_view key) {
  // The whole int64 range is admitted here, so sign and range limits stay the caller's job.
  std::optional<std::int64_t> number =
      norvale::integer(member(object, key), std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::int64_t>::max());
  if (!number) refuseStored();
  return *number;
}

// The result refers into the object passed in, so that object must outlive it.
const nlohmann::json& object(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_object()) refuseStored();
  return *value;
}

const nlohmann::json* optional(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  // A missing key and a JSON null read the same; another value comes back with its type unchecked.
  return value == nullptr || value->is_null() ? nullptr : value;
}

}  // namespace norvale::template_draft_stored
