/*
 * Checks the value rules for access replies with tables and single cases of accepted and refused
 * input. Where a rule has a length limit, one input sits exactly on it and another is one unit,
 * scalar or byte longer. The tests share no state, so a row can be added without touching the
 * others.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/account/access/AccessValues.h"

namespace norvale {
namespace {

using json = nlohmann::json;

TEST(AccessValues, EmailTable) {
  // 249 letters and the five characters of "@b.cd" make 254 units, the longest address taken.
  const std::string local(249, 'a');
  const std::vector<std::pair<std::string, bool>> cases = {
      {"taro@example.jp", true},
      {"a@b.c", true},
      {"山田@例え.日本", true},
      {"a@b.c.", true},
      {local + "@b.cd", true},    // 254 units
      {local + "@b.cde", false},  // 255 units
      {"taro@example", false},
      {"taro@.jp", false},
      {"taro@example.", false},
      {"@example.jp", false},
      {"taro@@example.jp", false},
      {"ta ro@example.jp", false},
      {"taro@exa\u3000mple.jp", false},
      {"taro@example.jp\n", false},
      {"<taro@example.jp>", false},
      {"taro@exam>ple.jp", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(AccessValues::validEmail(text), valid) << text;
  // 😀 counts two UTF-16 units.
  std::string emoji;
  // Counted as scalars this address would be 125 + 5 = 130 long and pass, so the case tells a
  // scalar count from a UTF-16 count.
  for (int index = 0; index < 125; ++index) emoji += "\xF0\x9F\x98\x80";
  EXPECT_FALSE(AccessValues::validEmail(emoji + "@b.cd"));  // 250 + 5 units
}

TEST(AccessValues, OptionalTextTable) {
  const json null;
  const json name = "山田 太郎";
  const json lineFeed = "山田\n";
  const json blank = " \u3000 ";
  const json bidi = "abc\u202Edef";
  const json number = 3;
  // Refused at 200 and accepted at 201, which shows that the maximum itself is still allowed.
  const json long201 = std::string(201, 'x');
  EXPECT_FALSE(AccessValues::optionalText(nullptr, 200));
  EXPECT_TRUE(AccessValues::optionalText(&null, 200));
  EXPECT_TRUE(AccessValues::optionalText(&name, 200));
  EXPECT_FALSE(AccessValues::optionalText(&lineFeed, 200));
  EXPECT_FALSE(AccessValues::optionalText(&blank, 200));
  EXPECT_FALSE(AccessValues::optionalText(&bidi, 200));
  EXPECT_FALSE(AccessValues::optionalText(&number, 200));
  EXPECT_FALSE(AccessValues::optionalText(&long201, 200));
  EXPECT_TRUE(AccessValues::optionalText(&long201, 201));
}

TEST(AccessValues, BooleanAndRequestDate) {
  const json yes = true, one = 1, text = "true", null;
  EXPECT_EQ(AccessValues::boolean(&yes), true);
  // EXPECT_FALSE on an optional passes when it holds no value; an optional holding false would
  // fail here.
  EXPECT_FALSE(AccessValues::boolean(&one));
  EXPECT_FALSE(AccessValues::boolean(&text));
  EXPECT_FALSE(AccessValues::boolean(&null));
  EXPECT_FALSE(AccessValues::boolean(nullptr));

  // The text up to and including the dot is 20 bytes, so 43 digits and the Z give 64. 2024 is a
  // leap year and 2025 is not, hence the two rows for 29 February.
  const std::vector<std::pair<json, bool>> dates = {
      {"2025-05-01T09:30:00.250+09:00", true},
      {"2025-05-01T09:30:00Z", true},
      {"2024-02-29T00:00:00-05:30", true},
      {"2025-02-29T00:00:00Z", false},
      {"2025-05-01 09:30:00Z", false},
      {"2025-05-01T09:30:00", false},
      {"2025-05-01T09:30:00+0900", false},
      {"2025-05-01T24:00:00Z", false},
      {"2025-05-01T09:30:00.Z", false},
      {"2025-05-01t09:30:00z", false},
      {"2025-05-01T09:30:00." + std::string(43, '1') + "Z", true},   // 64 bytes
      {"2025-05-01T09:30:00." + std::string(44, '1') + "Z", false},  // 65 bytes
      {12345, false},
      {nullptr, false},
  };
  for (const auto& [value, valid] : dates)
    EXPECT_EQ(AccessValues::validRequestDate(&value, true), valid) << value.dump();
  const json date = "2025-05-01T09:30:00Z";
  // Without a request the value must be present and null: a date is refused, and so is an absent
  // member.
  EXPECT_TRUE(AccessValues::validRequestDate(&null, false));
  EXPECT_FALSE(AccessValues::validRequestDate(&date, false));
  EXPECT_FALSE(AccessValues::validRequestDate(nullptr, false));
}

}  // namespace
}  // namespace norvale
