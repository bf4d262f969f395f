/*
 * Parses a Content-Range value by eating it from the left. Each helper removes what it matched
 * from the view, so the calls must follow the order of the grammar.
 */
#include "features/recording/transcripts/ContentRange.h"

#include <charconv>

namespace norvale {

namespace {

// A plain decimal of at most 18 digits at the start of `text`, which moves
// past it.
std::optional<std::int64_t> decimal(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Eighteen digits stay below the 64-bit maximum, so the conversion cannot overflow and its
  // result needs no check. A lone 0 passes, 044 does not.
  if (digits == 0 || digits > 18 || (digits > 1 && text[0] == '0')) return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + digits, value);
  text.remove_prefix(digits);
  return value;
}

bool take(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

}  // namespace

std::optional<ContentRange> ContentRange::parse(std::string_view value) {
  if (!take(value, "bytes ")) return std::nullopt;
  const auto first = decimal(value);
  if (!first || !take(value, "-")) return std::nullopt;
  const auto last = decimal(value);
  if (!last || !take(value, "/")) return std::nullopt;
  const auto total = decimal(value);
  // Text left after the total, even one space, refuses the value.
  if (!total || !value.empty()) return std::nullopt;
  if (*first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

}  // namespace norvale
