#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace norvale {

// The value rules of the access request replies. Pure.
struct AccessValues {
  // At most 254 UTF-16 code units and the shape local@domain.tld without
  // white space, "@" inside the parts, "<" or ">".
  static bool validEmail(std::string_view text);
  // Absent: false; null: true; text: non-blank, at most `maximum` scalars,
  // no control or direction-formatting scalar.
  static bool optionalText(const nlohmann::json* value, std::size_t maximum);
  // Only a JSON boolean.
  static std::optional<bool> boolean(const nlohmann::json* value);
  // Null without a request; with one, an internet date-time text of at most
  // 64 bytes.
  static bool validRequestDate(const nlohmann::json* value, bool hasRequest);
};

}  // namespace norvale
