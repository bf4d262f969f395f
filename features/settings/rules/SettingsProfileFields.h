#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The validated five editable fields of the settings screen's profile
// section: display name, job title, company name, LinkedIn user name and
// company description. Built from the page's camel-case object (a shell
// command payload, or the service's reply mapped to it); gives back the
// page's projection and the service's snake-case request body.
//
// An immutable value; make() trusts nothing and refuses rather than repairs.
// Any thread.
class SettingsProfileFields {
 public:
  enum class EmptyName { refused, allowed };

  // The record, or nothing when `object` breaks any rule: exactly the five
  // keys, each a string; display name, job title and company name at most
  // 200 scalars and single-line, the description at most 2000 and may hold
  // line feeds, none of them with control scalars or bidirectional
  // formatting marks; the LinkedIn user name at most 100 ASCII letters,
  // digits and "-". Limits count the untrimmed text. With EmptyName::refused
  // the trimmed display name must not be empty.
  static std::optional<SettingsProfileFields> make(const nlohmann::json& object,
                                                   EmptyName emptyName);

  // True when `text` is at most `maximum` Unicode scalars and holds none of
  // U+0000 ... U+001F (but U+000A when `multiline`), U+007F ... U+009F,
  // U+061C, U+200E, U+200F, U+202A ... U+202E, U+2066 ... U+2069.
  static bool validText(std::string_view text, std::int64_t maximum, bool multiline);

  const std::string& displayName() const { return displayName_; }
  const std::string& jobTitle() const { return jobTitle_; }
  const std::string& companyName() const { return companyName_; }
  const std::string& linkedinUsername() const { return linkedinUsername_; }
  const std::string& companyDescription() const { return companyDescription_; }

  // The page form: the five camel-case keys, each the stored string.
  nlohmann::json projection() const;
  // The service form: "display_name" always a string; the other four the
  // stored string, or null when empty.
  nlohmann::json request() const;

  // Field by field, texts compared by canonical equivalence.
  bool operator==(const SettingsProfileFields& other) const;

 private:
  SettingsProfileFields() = default;

  std::string displayName_;
  std::string jobTitle_;
  std::string companyName_;
  std::string linkedinUsername_;
  std::string companyDescription_;
};

}  // namespace norvale
