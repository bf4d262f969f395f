/*
 * Compares a JSON object's keys with an expected set, refusing both missing and extra ones.
 */
#include "features/local-backend/records/LocalBackendRecordReading.h"

#include <nlohmann/json.hpp>

#include "features/local-backend/records/LocalBackendCoreFailure.h"

namespace norvale {

void requireKeySet(const nlohmann::json& object, const std::set<std::string, std::less<>>& keys) {
  // With equal sizes and unique keys, finding each key in the set proves equality.
  bool same = object.is_object() && object.size() == keys.size();
  if (same)
    for (const auto& [key, value] : object.items()) same = same && keys.contains(key);
  if (!same) throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::invalidPayload);
}

}  // namespace norvale
