#pragma once

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json/BridgeFailure.h"

// Checks the audio panel's frame readers share.
namespace norvale::audiopanel {

[[noreturn]] inline void refuse(BridgeFailure::Kind kind = BridgeFailure::Kind::badFrame) {
  throw BridgeFailure(kind);
}

inline void require(bool condition) {
  if (!condition) refuse();
}

// A text that is one of `names`.
inline bool oneOf(const nlohmann::json* value, std::initializer_list<std::string_view> names) {
  if (!value || !value->is_string()) return false;
  return std::find(names.begin(), names.end(), value->get_ref<const std::string&>()) != names.end();
}

}  // namespace norvale::audiopanel
