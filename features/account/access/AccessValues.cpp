#include "features/account/access/AccessValues.h"

#include <array>
#include <nlohmann/json.hpp>

#include "base/text/ASCII.h"
#include "base/text/InternetDateTime.h"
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
  return text.size() <= kMostDateBytes && InternetDateTime::parse(text).has_value();
}

}  // namespace norvale
