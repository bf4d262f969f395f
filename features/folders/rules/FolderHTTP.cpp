#include "features/folders/rules/FolderHTTP.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/text/UnicodeText.h"
#include "features/folders/rules/FolderWire.h"

namespace norvale {

namespace {

bool control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Bounded text (FolderWire::text) without the control scalars `forbidden`
// names.
bool field(std::string_view text, std::int64_t maximum, bool (*forbidden)(char32_t)) {
  const nlohmann::json value = std::string(text);
  if (!FolderWire::text(&value, maximum)) return false;
  std::optional<std::u32string> scalars = unicodeScalars(text);
  if (!scalars) return false;
  for (char32_t c : *scalars) {
    if (forbidden(c)) return false;
  }
  return true;
}

}  // namespace

std::string FolderHTTP::trim(std::string_view text) {
  std::optional<std::u32string> scalars = unicodeScalars(text);
  if (!scalars) return std::string(text);
  std::size_t begin = 0;
  std::size_t end = scalars->size();
  while (begin < end && isScriptWhiteSpaceOrLineTerminator((*scalars)[begin])) ++begin;
  while (end > begin && isScriptWhiteSpaceOrLineTerminator((*scalars)[end - 1])) --end;
  return utf8(std::u32string_view(*scalars).substr(begin, end - begin));
}

bool FolderHTTP::saveDraft(std::string_view name, std::string_view icon,
                           std::string_view description) {
  const std::string trimmed = trim(name);
  if (trimmed.empty()) return false;
  const auto anyControl = [](char32_t c) { return control(c); };
  const auto descriptionControl = [](char32_t c) {
    return control(c) && c != 0x09 && c != 0x0A && c != 0x0D;
  };
  return field(trimmed, 100, anyControl) && field(icon, 100, anyControl) &&
         field(description, 2000, descriptionControl);
}

}  // namespace norvale
