#include "features/recording/stream/StreamDecimal.h"

#include <charconv>

namespace norvale {

namespace {

std::optional<std::uint64_t> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> StreamDecimal::lenient(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char sign = text.front();
  if (sign == '+' || sign == '-') {
    const std::optional<std::uint64_t> value = digits(text.substr(1));
    if (!value || (sign == '-' && *value != 0)) return std::nullopt;
    return value;
  }
  return digits(text);
}

std::optional<std::uint64_t> StreamDecimal::canonical(std::string_view text) {
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  return digits(text);
}

std::string StreamDecimal::text(std::uint64_t value) {
  return std::to_string(value);
}

}  // namespace norvale
