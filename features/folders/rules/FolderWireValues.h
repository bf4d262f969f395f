#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderConfirmationFailure.h"

// Value rules the folder frame readers share.
namespace norvale::folders {

// A revision or epoch of the folder frames: a number of at least 1.
inline bool counter(const nlohmann::json* value) {
  return BridgeValues::number(value, 1);
}

// A genuine JSON boolean.
inline bool flag(const nlohmann::json* value) {
  return value != nullptr && value->is_boolean();
}

inline bool isTrue(const nlohmann::json* value) {
  return flag(value) && value->get<bool>();
}

inline bool isFalse(const nlohmann::json* value) {
  return flag(value) && !value->get<bool>();
}

// A string equal, byte for byte, to `expected`.
inline bool word(const nlohmann::json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

inline bool lowerHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A character of the base64url alphabet the service's proof tokens use.
inline bool tokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Refuses a service reply that breaks a rule.
inline void requireValid(bool condition) {
  if (!condition) throw FolderConfirmationFailure::responseInvalid();
}

}  // namespace norvale::folders
