#pragma once

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "base/crypto/UUID.h"

// Helpers the service double's routes and its request and reply share.
namespace norvale::servicedouble::route_helpers {

inline char lowerASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerASCII(x) == lowerASCII(y);
         });
}

// An object with every key of `required`, and otherwise only keys of
// `optional`.
inline bool exactKeys(const nlohmann::json& object, std::set<std::string> required,
                      const std::set<std::string>& optional) {
  if (!object.is_object()) return false;
  for (const auto& [key, value] : object.items()) {
    if (required.erase(key) == 0 && optional.count(key) == 0) return false;
  }
  return required.empty();
}

inline bool canonicalUUID(const nlohmann::json& value) {
  return value.is_string() && crypto::UUID::isCanonical(value.get_ref<const std::string&>());
}

// A fresh id as the service makes them: a random UUID, lower case.
inline std::string newID() {
  return crypto::UUID::random().lowercaseString();
}

// The current time as an internet date-time text in UTC, to the second.
inline std::string nowText() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace norvale::servicedouble::route_helpers
