#include "features/account/access/AccessValues.h"

#include <array>
#include <nlohmann/json.hpp>

#include "base/text/ASCII.h"
#include "base/text/UnicodeText.h"

namespace norvale {

namespace {

constexpr std::size_t kMostEmailUnits = 254;
constexpr std::size_t kMostDateBytes = 64;

// The white space of the address pattern: tab, line feed, form feed,
// carriage return and the separators.
bool patternSpace(char32_t scalar) {
  return scalar != 0x0B && scalar != 0x85 && isWhiteSpaceOrNewline(scalar);
}

bool addressScalar(char32_t scalar) {
  return scalar != U'@' && scalar != U'<' && scalar != U'>' && !patternSpace(scalar);
}

bool forbiddenInText(char32_t scalar) {
  return scalar <= 0x1F || (scalar >= 0x7F && scalar <= 0x9F) || scalar == 0x061C ||
         scalar == 0x200E || scalar == 0x200F || (scalar >= 0x202A && scalar <= 0x202E) ||
         (scalar >= 0x2066 && scalar <= 0x2069);
}

// Reads `count` ASCII digits at `at` as a number.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t index = at; index < at + count; ++index) {
    if (!ascii::isDigit(text[index])) return std::nullopt;
    value = value * 10 + (text[index] - '0');
  }
  return value;
}

int daysIn(int year, int month) {
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// An internet date-time: YYYY-MM-DDTHH:MM:SS, optional fraction, then "Z" or
// a signed HH:MM offset.
bool internetDateTime(std::string_view text) {
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return false;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return false;
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysIn(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59)
    return false;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && ascii::isDigit(text[at])) ++at;
    if (at == start) return false;
  }
  const std::string_view zone = text.substr(at);
  if (zone == "Z") return true;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
  const auto zoneHour = digits(zone, 1, 2);
  const auto zoneMinute = digits(zone, 4, 2);
  return zoneHour && zoneMinute && *zoneHour <= 23 && *zoneMinute <= 59;
}

}  // namespace

bool AccessValues::validEmail(std::string_view text) {
  const std::optional<std::u32string> scalars = unicodeScalars(text);
  if (!scalars) return false;
  std::size_t units = 0;
  for (char32_t scalar : *scalars) units += scalar > 0xFFFF ? 2 : 1;
  if (units > kMostEmailUnits) return false;

  const std::size_t at = scalars->find(U'@');
  if (at == std::u32string::npos || at == 0) return false;
  for (std::size_t index = 0; index < at; ++index)
    if (!addressScalar((*scalars)[index])) return false;
  const std::u32string_view domain = std::u32string_view(*scalars).substr(at + 1);
  for (char32_t scalar : domain)
    if (scalar != U'.' && !addressScalar(scalar)) return false;
  // A dot with something on both sides of it.
  for (std::size_t index = 1; index + 1 < domain.size(); ++index)
    if (domain[index] == U'.') return true;
  return false;
}

bool AccessValues::optionalText(const nlohmann::json* value, std::size_t maximum) {
  if (value == nullptr) return false;
  if (value->is_null()) return true;
  if (!value->is_string()) return false;
  const std::optional<std::u32string> scalars =
      unicodeScalars(value->get_ref<const std::string&>());
  if (!scalars || scalars->size() > maximum) return false;
  if (trimWhiteSpaceAndNewlines(*scalars).empty()) return false;
  for (char32_t scalar : *scalars)
    if (forbiddenInText(scalar)) return false;
  return true;
}

std::optional<bool> AccessValues::boolean(const nlohmann::json* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

bool AccessValues::validRequestDate(const nlohmann::json* value, bool hasRequest) {
  if (value == nullptr) return false;
  if (!hasRequest) return value->is_null();
  if (!value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  return text.size() <= kMostDateBytes && internetDateTime(text);
}

}  // namespace norvale
