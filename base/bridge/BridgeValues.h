#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace norvale {

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string digest(std::string_view bytes);

// True for a string of a UUID in the 8-4-4-4-12 form, hex digits in either
// case; false for anything else, an absent value included. Validators that
// need the canonical lower-case form check that themselves.
bool isUUID(const nlohmann::json* value);

}  // namespace norvale
