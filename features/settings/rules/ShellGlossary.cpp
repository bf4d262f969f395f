/*
 * Checks a glossary payload entry by entry, decoding, trimming and composing each string before
 * testing it, and stops at the first entry that breaks the rule.
 */
#include "features/settings/rules/ShellGlossary.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "base/text/UnicodeText.h"

namespace norvale {

namespace {

bool forbidden(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

bool shellGlossary(const nlohmann::json& value, std::size_t maximum) {
  if (!value.is_array() || value.size() > maximum) return false;
  std::set<std::u32string> seen;
  for (const nlohmann::json& element : value) {
    if (!element.is_string()) return false;
    std::optional<std::u32string> scalars = unicodeScalars(element.get_ref<const std::string&>());
    if (!scalars) return false;
    std::optional<std::u32string> normalised =
        canonicalComposition(trimWhiteSpaceAndNewlines(*scalars));
    if (!normalised || normalised->empty() || normalised->size() > 100) return false;
    // Runs after trimming, so a line break at the end of an entry passes while a tab inside one
    // refuses the list.
    for (char32_t c : *normalised) {
      if (forbidden(c)) return false;
    }
    // Compares the composed forms: "term" and " term " collide here.
    if (!seen.insert(std::move(*normalised)).second) return false;
  }
  return true;
}

}  // namespace norvale
