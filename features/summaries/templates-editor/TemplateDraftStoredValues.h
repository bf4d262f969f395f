#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

// Readers of the stored coding of draft records. They check presence and
// JSON type only (the record's validation applies the rules after every
// read) and throw TemplateDraftFailure(invalid). Any thread.
namespace norvale::template_draft_stored {

const std::string& string(const nlohmann::json& object, std::string_view key);
// A whole number within the signed 64-bit range.
std::int64_t integer(const nlohmann::json& object, std::string_view key);
const nlohmann::json& object(const nlohmann::json& object, std::string_view key);
// The member, or null when it is missing or JSON null.
const nlohmann::json* optional(const nlohmann::json& object, std::string_view key);

}  // namespace norvale::template_draft_stored
