/*
 * Serves values from a map and counts each successful change in writes_, which is both the write
 * count and the revision.
 */
#include "platform/preferences/MemoryUserDefaults.h"

namespace norvale {

std::optional<nlohmann::json> MemoryUserDefaults::value(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool MemoryUserDefaults::setValue(std::string_view key, const nlohmann::json& value) {
  if (failWrites) return false;
  ++writes_;
  values_.insert_or_assign(std::string(key), value);
  return true;
}

bool MemoryUserDefaults::removeValue(std::string_view key) {
  const auto it = values_.find(key);
  // Tested before failWrites: an absent key needs no write, so it cannot fail.
  if (it == values_.end()) return true;
  if (failWrites) return false;
  ++writes_;
  values_.erase(it);
  return true;
}

}  // namespace norvale
