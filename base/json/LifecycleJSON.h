#pragma once

#include <nlohmann/json.hpp>

// JSON reading the lifecycle's projections share.
namespace norvale::lifecycle {

// The member `key` of an object, or null when `object` is not an object or
// lacks it.
inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace norvale::lifecycle
