/*
 * Looks up one member of a stored JSON object by key and answers null or an empty optional when it
 * does not fit the wanted type.
 */
#include "features/drafts/rules/DraftStoredValues.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale::draft_stored {

const std::string* string(const nlohmann::json& object, std::string_view key) {
  return stringAt(object, key);
}

std::optional<std::int64_t> integer(const nlohmann::json& object, std::string_view key) {
  // Qualified because the unqualified name would find this namespace's two-argument function
  // first. The full 64-bit limits leave no narrower range imposed here.
  return norvale::integer(member(object, key), std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::int64_t>::max());
}

const nlohmann::json* object(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

const nlohmann::json* optional(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

}  // namespace norvale::draft_stored
