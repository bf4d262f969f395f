/*
 * Checks the field rules on their own: which payloads `make` takes, what it stores, which JSON
 * comes out and when two values are equal. `profile` supplies a valid object and a test overrides
 * just the keys it is about, so the outcome depends on those.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "features/settings/rules/SettingsProfileFields.h"

namespace norvale {
namespace {

using nlohmann::json;
using EmptyName = SettingsProfileFields::EmptyName;

// Valid in both EmptyName modes, since the display name is filled and the other four fields may be
// empty.
json profile(json changes = json::object()) {
  json object = {{"displayName", "山田 太郎"},
                 {"jobTitle", ""},
                 {"companyName", ""},
                 {"linkedinUsername", ""},
                 {"companyDescription", ""}};
  for (const auto& [key, value] : changes.items()) {
    // A discarded value asks for the key to be removed. Null cannot play that part, because the
    // null job title case needs the key present.
    if (value.is_discarded()) {
      object.erase(key);
    } else {
      object[key] = value;
    }
  }
  return object;
}

TEST(SettingsProfileFields, AcceptsAndRefusesPayloads) {
  struct Case {
    const char* label;
    json changes;
    bool accepted;
  };
  // Each of these characters is one scalar but three bytes in UTF-8, so the 600 bytes pass only
  // when the limit counts scalars.
  std::string kanji200;
  for (int i = 0; i < 200; ++i) kanji200 += "職";
  // The 201-scalar case is 199 letters and two spaces: it would fit in 200 once trimmed, so it
  // fails only because the untrimmed text is measured. The blank name puts an ideographic space
  // between plain ones to show that both kinds are trimmed.
  const Case cases[] = {
      {"plain", json::object(), true},
      {"extra email", {{"email", "a@b"}}, false},
      {"missing description", {{"companyDescription", json(json::value_t::discarded)}}, false},
      {"null job title", {{"jobTitle", nullptr}}, false},
      {"blank name", {{"displayName", " \u3000 "}}, false},
      {"200 kanji", {{"jobTitle", kanji200}}, true},
      {"201 scalars with trailing spaces", {{"jobTitle", std::string(199, 'a') + "  "}}, false},
      {"description with line feeds", {{"companyDescription", "a\nb"}}, true},
      {"description with CR LF", {{"companyDescription", "a\r\nb"}}, false},
      {"tab in title", {{"jobTitle", "a\tb"}}, false},
      {"line feed in name", {{"displayName", "a\nb"}}, false},
      {"linkedin", {{"linkedinUsername", "abc-def-123"}}, true},
      {"linkedin underscore", {{"linkedinUsername", "abc_def"}}, false},
      {"linkedin dot", {{"linkedinUsername", "abc.def"}}, false},
      {"linkedin leading space", {{"linkedinUsername", " abc"}}, false},
      {"linkedin 101", {{"linkedinUsername", std::string(101, 'a')}}, false},
      {"override", {{"companyName", "a\u202Eb"}}, false},
      {"right-to-left mark", {{"jobTitle", "\u200F"}}, false},
      {"zero width joiner", {{"jobTitle", "👩\u200D💻"}}, true},
  };
  for (const Case& c : cases) {
    // The stricter mode is used throughout, as the blank name case depends on it.
    EXPECT_EQ(SettingsProfileFields::make(profile(c.changes), EmptyName::refused).has_value(),
              c.accepted)
        << c.label;
  }
}

TEST(SettingsProfileFields, EmptyNameOnlyWhenAllowed) {
  const json blank = profile({{"displayName", "  "}});
  EXPECT_FALSE(SettingsProfileFields::make(blank, EmptyName::refused));
  std::optional<SettingsProfileFields> fields =
      SettingsProfileFields::make(blank, EmptyName::allowed);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->displayName(), "");
}

// Trimming takes line feeds as well as spaces, so "\n説明\n" is stored as "説明". The untouched
// company name shows the difference between the two forms: an empty string for the page, null for
// the service.
TEST(SettingsProfileFields, StoresTrimmedTextsAndBuildsBothForms) {
  std::optional<SettingsProfileFields> fields = SettingsProfileFields::make(
      profile({{"jobTitle", "  部長  "}, {"companyDescription", "\n説明\n"}}), EmptyName::refused);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->jobTitle(), "部長");
  EXPECT_EQ(fields->projection(), (json{{"displayName", "山田 太郎"},
                                        {"jobTitle", "部長"},
                                        {"companyName", ""},
                                        {"linkedinUsername", ""},
                                        {"companyDescription", "説明"}}));
  EXPECT_EQ(fields->request(), (json{{"display_name", "山田 太郎"},
                                     {"job_title", "部長"},
                                     {"company_name", nullptr},
                                     {"linkedin_username", nullptr},
                                     {"company_description", "説明"}}));
}

// The first spelling has four scalars and the second five, yet they compose to the same text.
// Plain "cafe" lacks the accent, so equality must not go as far as ignoring it.
TEST(SettingsProfileFields, ComparesTextsByCanonicalEquivalence) {
  auto composed =
      SettingsProfileFields::make(profile({{"jobTitle", "caf\u00E9"}}), EmptyName::refused);
  auto decomposed =
      SettingsProfileFields::make(profile({{"jobTitle", "cafe\u0301"}}), EmptyName::refused);
  auto other = SettingsProfileFields::make(profile({{"jobTitle", "cafe"}}), EmptyName::refused);
  ASSERT_TRUE(composed && decomposed && other);
  EXPECT_EQ(*composed, *decomposed);
  EXPECT_FALSE(*composed == *other);
}

}  // namespace
}  // namespace norvale
