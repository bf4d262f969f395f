/*
 * Both readers settle sign and leading zeros themselves, then leave digits and range to
 * `decimalDigits`.
 */
#include "features/recording/stream/StreamDecimal.h"

#include "base/json/BridgeValues.h"

namespace norvale {

std::optional<std::uint64_t> StreamDecimal::lenient(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char sign = text.front();
  if (sign == '+' || sign == '-') {
    const std::optional<std::uint64_t> value = decimalDigits(text.substr(1));
    // "-0" reads as 0, while "-1" has no unsigned value and is refused.
    if (!value || (sign == '-' && *value != 0)) return std::nullopt;
    return value;
  }
  return decimalDigits(text);
}

std::optional<std::uint64_t> StreamDecimal::canonical(std::string_view text) {
  // The size test lets "0" itself through.
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  return decimalDigits(text);
}

std::string StreamDecimal::text(std::uint64_t value) {
  return std::to_string(value);
}

}  // namespace norvale
