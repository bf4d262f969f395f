/*
 * Checks small helpers that look up members of a JSON object and accept or refuse them: bounded
 * integers, choices from a list, arrays of distinct strings, digit strings, exact key sets, UUIDs,
 * texts and date-times. Where a helper takes a pointer, null stands for an absent member, so the
 * result of member can be handed straight to integer or oneOf. The tests expect a refusal as
 * nullopt or false, not as an exception. They share constant data and pure functions only, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"

namespace norvale {
namespace {

using json = nlohmann::json;

TEST(BoundedInteger, ReadsOnlyWholeFiniteNumbersWithinTheBounds) {
  constexpr std::int64_t max = kMaxSafeInteger;
  struct Case {
    const char* name;
    // JSON null is a value of its own with its own row, so absence needs the optional around it.
    std::optional<json> value;  // nullopt: absent
    std::int64_t minimum;
    std::int64_t maximum;
    std::optional<std::int64_t> expected;
  };
  // The u suffix makes the library store an unsigned number, a plain integer literal a signed one,
  // and a decimal point a double; the rows cover all three kinds. The 2^53-1 row also fixes
  // kMaxSafeInteger at 9007199254740991. In the row with 2^63 as a double, the int64 maximum
  // itself rounds up to 2^63 when converted to double, so a bound compared in doubles would let a
  // number through that no int64 can hold.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, 0, max, std::nullopt},
      {"null", json(nullptr), 0, max, std::nullopt},
      {"true", json(true), 0, max, std::nullopt},
      {"false", json(false), 0, max, std::nullopt},
      {"string holding 5", json("5"), 0, max, std::nullopt},
      {"array", json::array({5}), 0, max, std::nullopt},
      {"infinity", json(std::numeric_limits<double>::infinity()), 0, max, std::nullopt},
      {"NaN", json(std::nan("")), 0, max, std::nullopt},
      {"5.0", json(5.0), 0, 10, 5},
      {"5.5", json(5.5), 0, 10, std::nullopt},
      {"1e2 as double", json(100.0), 0, 1000, 100},
      {"-0.0", json(-0.0), 0, 10, 0},
      {"10 above 9", json(10u), 0, 9, std::nullopt},
      {"9 at the top", json(9u), 0, 9, 9},
      {"-1 below 0", json(-1), 0, max, std::nullopt},
      {"signed within", json(-5), -10, 10, -5},
      {"2^53-1", json(9007199254740991u), 0, max, max},
      {"2^53", json(9007199254740992u), 0, max, std::nullopt},
      {"2^53 as double", json(9007199254740992.0), 0, max, std::nullopt},
      {"-(2^53-1)", json(-9007199254740991), -max, max, -max},
      {"-(2^53)", json(-9007199254740992), -max, max, std::nullopt},
      {"version 1 of 1", json(1u), 1, 1, 1},
      {"version 2 of 1", json(2u), 1, 1, std::nullopt},
      {"version 0 of 1", json(0u), 1, 1, std::nullopt},
      {"largest unsigned", json(std::numeric_limits<std::uint64_t>::max()), 0,
       std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {"2^63 as double", json(9223372036854775808.0), 0, std::numeric_limits<std::int64_t>::max(),
       std::nullopt},
      // As doubles 2^53 + 1 and 2^53 are the same number; the exact integer
      // is above the bound and must not come back.
      {"just past a bound above 2^53", json(9007199254740993u), 0, 9007199254740992, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer refers into the case itself, which outlives the call.
    const json* value = c.value ? &*c.value : nullptr;
    EXPECT_EQ(integer(value, c.minimum, c.maximum), c.expected);
  }
}

TEST(BoundedInteger, ReadsParsedNumbersOfEveryForm) {
  // Seven written three ways must read alike, and -0 must read as 0, whatever kind of number the
  // parser stores for each.
  json parsed = StrictJSON::parse(R"({"a":7,"b":7.0,"c":7e0,"d":-0,"e":7.5,"f":true})", 1024);
  EXPECT_EQ(integer(member(parsed, "a"), 0, kMaxSafeInteger), 7);
  EXPECT_EQ(integer(member(parsed, "b"), 0, kMaxSafeInteger), 7);
  EXPECT_EQ(integer(member(parsed, "c"), 0, kMaxSafeInteger), 7);
  EXPECT_EQ(integer(member(parsed, "d"), 0, kMaxSafeInteger), 0);
  EXPECT_EQ(integer(member(parsed, "e"), 0, kMaxSafeInteger), std::nullopt);
  EXPECT_EQ(integer(member(parsed, "f"), 0, kMaxSafeInteger), std::nullopt);
  // member gives null for the missing key, and integer must take that null as absent instead of
  // reading through it.
  EXPECT_EQ(integer(member(parsed, "missing"), 0, kMaxSafeInteger), std::nullopt);
}

TEST(Member, TellsAnAbsentKeyFromNull) {
  json object = {{"a", nullptr}};
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(member(object, "a"), nullptr);
  EXPECT_TRUE(member(object, "a")->is_null());
  EXPECT_EQ(member(object, "b"), nullptr);
  // Looking up a key in something other than an object gives null too, even in a string whose text
  // equals the key.
  EXPECT_EQ(member(json::array({1}), "a"), nullptr);
  EXPECT_EQ(member(json("a"), "a"), nullptr);
}

TEST(OneOf, AcceptsOnlyATextEqualToAChoice) {
  const json object = {{"text", "NEXT"}, {"lower", "next"},   {"padded", "NEXT "},
                       {"number", 1},    {"array", {"NEXT"}}, {"null", nullptr}};
  const std::pair<const char*, bool> cases[] = {
      {"text", true},   {"lower", false}, {"padded", false},  {"number", false},
      {"array", false}, {"null", false},  {"missing", false},
  };
  for (const auto& [key, expected] : cases) {
    SCOPED_TRACE(key);
    // Choices given as a braced list and as a span must lead to the same answer. The span needs a
    // named array because it only refers to its elements.
    EXPECT_EQ(oneOf(member(object, key), {"PREVIOUS", "NEXT"}), expected);
    const std::string_view choices[] = {"NEXT"};
    EXPECT_EQ(oneOf(member(object, key), std::span<const std::string_view>(choices)), expected);
  }
  // With no choices there is nothing to equal, so even a present string is refused.
  EXPECT_FALSE(oneOf(member(object, "text"), {}));
  EXPECT_TRUE(oneOf(std::string_view("ACTIVE"), {"ACTIVE", "ENDED"}));
  EXPECT_FALSE(oneOf(std::string_view("active"), {"ACTIVE", "ENDED"}));
}

TEST(DistinctTexts, ReadsBoundedArraysOfDistinctAcceptedStrings) {
  // get_ref throws when the entry is not a string, so distinctTexts has to check the type before
  // it calls this. The rows with 1 and null would end in an exception otherwise.
  const auto upper = [](const json* entry) {
    const std::string& text = entry->get_ref<const std::string&>();
    // An empty text has no character outside the set either, so it must be refused separately.
    return !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == text.npos;
  };
  using Texts = std::vector<std::string>;
  // The first two rows hold the same texts in opposite order: the result keeps the order of the
  // array and is not sorted.
  const std::pair<json, std::optional<Texts>> cases[] = {
      {json::array({"MIC", "SYSTEM"}), Texts{"MIC", "SYSTEM"}},
      {json::array({"SYSTEM", "MIC"}), Texts{"SYSTEM", "MIC"}},
      {json::array({"MIC"}), Texts{"MIC"}},
      {json::array(), std::nullopt},                 // fewer than the minimum
      {json::array({"A", "B", "C"}), std::nullopt},  // more than the maximum
      {json::array({"MIC", "MIC"}), std::nullopt},   // a repeat
      {json::array({"MIC", "mic"}), std::nullopt},   // an entry refused
      {json::array({"MIC", 1}), std::nullopt},       // not a string
      {json::array({"MIC", nullptr}), std::nullopt},
      {json("MIC"), std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    // Both bounds are inclusive: with 1 and 2, one entry and two entries pass, none and three do
    // not.
    EXPECT_EQ(distinctTexts(&value, 1, 2, upper), expected);
  }
  // An absent array is refused even when the minimum is 0, while an empty one below gives an
  // engaged optional holding no texts. Callers can thus tell the two apart.
  EXPECT_EQ(distinctTexts(nullptr, 0, 2, upper), std::nullopt);
  const json empty = json::array();
  EXPECT_EQ(distinctTexts(&empty, 0, 2, upper), Texts{});
}

TEST(DecimalDigits, ReadsOnlyPlainDigitsThatFit) {
  // Leading zeros are allowed, so 007 reads as 7. 18446744073709551615 is 2^64-1, the largest
  // value that fits; one more must give nullopt and not wrap round to 0.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"007", 7},
      {"2026", 2026},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x1", std::nullopt},
      {"\xef\xbc\x91", std::nullopt},  // a full-width one
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decimalDigits(text), expected) << text;
}

TEST(Keys, DemandsExactlyTheListedKeySet) {
  // A member whose value is null still counts as a present key.
  json object = {{"a", 1}, {"b", nullptr}};
  EXPECT_TRUE(keys(object, {"a", "b"}));
  EXPECT_TRUE(keys(object, {"b", "a"}));
  // Names listed twice count once: three entries here name two keys. Comparing the length of the
  // list with the size of the object would therefore give wrong answers, both here and for the a,
  // a, a case below.
  EXPECT_TRUE(keys(object, {"a", "b", "a"}));
  EXPECT_FALSE(keys(object, {"a"}));            // one extra in the object
  EXPECT_FALSE(keys(object, {"a", "b", "c"}));  // one missing
  EXPECT_FALSE(keys(object, {"a", "c"}));       // same count, other key
  EXPECT_FALSE(keys(object, {"a", "a", "a"}));  // repeats do not stand in for "b"
  EXPECT_TRUE(keys(json::object(), {}));
  EXPECT_FALSE(keys(json::object(), {"a"}));
  // An empty list matches an empty object only, not other values that happen to have no keys.
  EXPECT_FALSE(keys(json::array(), {}));
  EXPECT_FALSE(keys(json(nullptr), {}));
}

constexpr const char* kCanonicalUUID = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string repeated(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// sys_days counts from the epoch in UTC, so no time zone enters the sum. Adding microseconds, even
// 0, gives the result microsecond precision.
BridgeValues::Date utc(int y, unsigned m, unsigned d, int h, int min, int s, int micros = 0) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s) +
         microseconds(micros);
}

TEST(BridgeValueChecks, ValueChecks) {
  const json lower = kCanonicalUUID;
  // The same UUID in upper case, in braces and without hyphens: only the lower-case hyphenated
  // form is accepted.
  const json upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const json braces = "{0f8fad5b-d9cb-469f-a165-70867728950e}";
  const json bare = "0f8fad5bd9cb469fa16570867728950e";
  EXPECT_TRUE(BridgeValues::uuid(&lower));
  EXPECT_FALSE(BridgeValues::uuid(&upper));
  EXPECT_FALSE(BridgeValues::uuid(&braces));
  EXPECT_FALSE(BridgeValues::uuid(&bare));
  EXPECT_FALSE(BridgeValues::uuid(nullptr));

  // The numbers 0 and 1 do not pass as booleans, and further down true does not pass as a number.
  const json yes = true, zero = 0, one = 1, null = nullptr;
  EXPECT_TRUE(BridgeValues::boolean(&yes));
  EXPECT_FALSE(BridgeValues::boolean(&zero));
  EXPECT_FALSE(BridgeValues::boolean(&one));
  EXPECT_FALSE(BridgeValues::boolean(&null));

  // U+3000 is the ideographic space, so blankness is not limited to ASCII whitespace. The last
  // argument of text decides whether blank and empty strings are allowed.
  const json blank = " \n\u3000", empty = "", number = 5;
  // The letter e and U+0301 show as one character and take three bytes. Passing at limit 2 and
  // failing at 1 shows that the limit counts scalars, neither bytes nor visible characters.
  const json combining = "e\xCC\x81";  // two scalars
  // The length is given because a plain C string would end at the NUL.
  const json withNul = std::string("a\0b", 3);
  EXPECT_FALSE(BridgeValues::text(&blank, 10, false));
  EXPECT_TRUE(BridgeValues::text(&blank, 10, true));
  EXPECT_TRUE(BridgeValues::text(&empty, 10, true));
  EXPECT_FALSE(BridgeValues::text(&empty, 10, false));
  EXPECT_FALSE(BridgeValues::text(&number, 10, true));
  EXPECT_TRUE(BridgeValues::text(&combining, 2, false));
  EXPECT_FALSE(BridgeValues::text(&combining, 1, false));
  EXPECT_FALSE(BridgeValues::text(&withNul, 10, true));

  // The second argument of number is an inclusive minimum: 1.0 passes with 1, while 0 does not.
  const json fraction = 1.5, whole = 1.0, tooBig = 9007199254740992.0;
  EXPECT_TRUE(BridgeValues::number(&whole, 1));
  EXPECT_FALSE(BridgeValues::number(&fraction, 0));
  EXPECT_FALSE(BridgeValues::number(&zero, 1));
  EXPECT_FALSE(BridgeValues::number(&yes, 0));
  EXPECT_FALSE(BridgeValues::number(&tooBig, 0));
}

TEST(BridgeValueChecks, TextBoundsScalarsAndBytes) {
  // Each 語 takes three bytes in UTF-8, so the accepted text of 100 is 300 bytes long.
  const json empty = "", hundred = repeated("語", 100), over = repeated("語", 101);
  const json nul = std::string("a\0", 2), number = 1;
  EXPECT_TRUE(BridgeValues::text(&empty, 0, true));
  EXPECT_TRUE(BridgeValues::text(&hundred, 100, true));
  EXPECT_FALSE(BridgeValues::text(&over, 100, true));
  EXPECT_FALSE(BridgeValues::text(&nul, 10, true));
  EXPECT_FALSE(BridgeValues::text(&number, 10, true));
  EXPECT_FALSE(BridgeValues::text(nullptr, 10, true));
}

TEST(BridgeValueChecks, ReadsInternetDateTimesWithAndWithoutFractions) {
  EXPECT_EQ(BridgeValues::date("2025-01-02T03:04:05Z"), utc(2025, 1, 2, 3, 4, 5));
  // 03:04:05 at nine hours ahead of UTC is 18:04:05 on the day before, and .123 becomes 123000
  // microseconds.
  EXPECT_EQ(BridgeValues::date("2025-01-02T03:04:05.123+09:00"), utc(2025, 1, 1, 18, 4, 5, 123000));
  // Adding the 1:30 behind UTC crosses midnight from the leap day into 1 March. The seventh digit
  // of the fraction is cut off, not rounded; rounding would carry the time to 01:30:00.
  EXPECT_EQ(BridgeValues::date("2024-02-29T23:59:59.9999999-01:30"),
            utc(2024, 3, 1, 1, 29, 59, 999999));
  // Each refused text breaks one rule, such as a missing offset, a day that does not exist, hour
  // 24, a point without digits, an offset without a colon, trailing text or full-width digits.
  for (const json& refused :
       {json("2025-01-02"), json("2025-01-02T03:04:05"), json("2025-01-02 03:04:05Z"),
        json("2025-02-30T00:00:00Z"), json("2025-01-02T24:00:00Z"), json("2025-01-02T03:04:05.Z"),
        json("2025-01-02T03:04:05+0900"), json("2025-01-02T03:04:05Zx"),
        json("２０２５-01-02T03:04:05Z"), json(""), json(1735787045), json(nullptr)}) {
    EXPECT_FALSE(BridgeValues::date(refused).has_value()) << refused.dump();
  }
}

}  // namespace
}  // namespace norvale
