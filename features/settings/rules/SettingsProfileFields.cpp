/*
 * Turns an untyped page object into five checked strings, and those back into the page's and the
 * service's JSON. `make` settles the key set, then the types, then the texts as they came, and
 * trims last, so nothing is stored from an object that breaks those rules.
 */
#include "features/settings/rules/SettingsProfileFields.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"

namespace norvale {

namespace {

using nlohmann::json;

// A carriage return stays forbidden in multiline text too, so "a\r\nb" is refused. U+200D lies
// just below the marks listed and passes, which joined emoji need.
bool forbidden(char32_t c, bool multiline) {
  if (c < 0x20) return !(multiline && c == 0x0A);
  return (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Works on scalars because white space can take several bytes, as U+3000 does. Undecodable text
// would come back unchanged, but `make` has refused it by then.
std::string trimmed(const std::string& text) {
  std::optional<std::u32string> scalars = unicodeScalars(text);
  return scalars ? utf8(trimWhiteSpaceAndNewlines(*scalars)) : text;
}

// Counting bytes equals counting characters here, since only ASCII passes. Empty text is accepted.
bool linkedin(const std::string& text) {
  if (text.size() > 100) return false;
  for (char c : text) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Composition turns "e" and U+0301 into U+00E9, so both spellings match. Text that cannot be
// decoded equals only identical bytes.
bool equivalent(const std::string& left, const std::string& right) {
  if (left == right) return true;
  std::optional<std::u32string> a = unicodeScalars(left), b = unicodeScalars(right);
  if (!a || !b) return false;
  std::optional<std::u32string> ca = canonicalComposition(*a), cb = canonicalComposition(*b);
  return ca && cb && *ca == *cb;
}

}  // namespace

bool SettingsProfileFields::validText(std::string_view text, std::int64_t maximum, bool multiline) {
  std::optional<std::u32string> scalars = unicodeScalars(text);
  // The negative test must precede the cast: -1 as std::size_t is the largest value and would
  // admit any length.
  if (!scalars || maximum < 0 || scalars->size() > static_cast<std::size_t>(maximum)) return false;
  for (char32_t c : *scalars) {
    if (forbidden(c, multiline)) return false;
  }
  return true;
}

std::optional<SettingsProfileFields> SettingsProfileFields::make(const json& object,
                                                                 EmptyName emptyName) {
  // These two checks let `text` use `at` and `get_ref`, which throw on an absent key or another
  // type.
  if (!keys(object,
            {"displayName", "jobTitle", "companyName", "linkedinUsername", "companyDescription"})) {
    return std::nullopt;
  }
  for (const auto& [key, value] : object.items()) {
    if (!value.is_string()) return std::nullopt;
  }
  const auto text = [&](const char* key) -> const std::string& {
    return object.at(key).get_ref<const std::string&>();
  };
  if (!validText(text("displayName"), 200, false) || !validText(text("jobTitle"), 200, false) ||
      !validText(text("companyName"), 200, false) ||
      !validText(text("companyDescription"), 2000, true) || !linkedin(text("linkedinUsername"))) {
    return std::nullopt;
  }
  SettingsProfileFields fields;
  fields.displayName_ = trimmed(text("displayName"));
  // Follows the trimming, so a name of spaces counts as empty.
  if (emptyName == EmptyName::refused && fields.displayName_.empty()) return std::nullopt;
  fields.jobTitle_ = trimmed(text("jobTitle"));
  fields.companyName_ = trimmed(text("companyName"));
  // The allowed characters include no white space, so there is nothing to trim.
  fields.linkedinUsername_ = text("linkedinUsername");
  fields.companyDescription_ = trimmed(text("companyDescription"));
  return fields;
}

json SettingsProfileFields::projection() const {
  return json{{"displayName", displayName_},
              {"jobTitle", jobTitle_},
              {"companyName", companyName_},
              {"linkedinUsername", linkedinUsername_},
              {"companyDescription", companyDescription_}};
}

json SettingsProfileFields::request() const {
  // A cleared field is sent as an explicit null and its key is kept.
  const auto optional = [](const std::string& text) {
    return text.empty() ? json(nullptr) : json(text);
  };
  return json{{"display_name", displayName_},
              {"job_title", optional(jobTitle_)},
              {"company_name", optional(companyName_)},
              {"linkedin_username", optional(linkedinUsername_)},
              {"company_description", optional(companyDescription_)}};
}

bool SettingsProfileFields::operator==(const SettingsProfileFields& other) const {
  return equivalent(displayName_, other.displayName_) && equivalent(jobTitle_, other.jobTitle_) &&
         equivalent(companyName_, other.companyName_) &&
         equivalent(linkedinUsername_, other.linkedinUsername_) &&
         equivalent(companyDescription_, other.companyDescription_);
}

}  // namespace norvale
