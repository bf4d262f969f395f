#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/text/InternetDateTime.h"

namespace norvale {
namespace {

using Options = InternetDateTime::Options;

constexpr std::int64_t kJanuarySecond = 1767323045;  // 2026-01-02T03:04:05Z

struct Expected {
  std::int64_t seconds;
  std::int32_t nanoseconds = 0;
};

constexpr Options kStrict{};
constexpr Options kLowerCase{.lowerCaseLetters = true};
constexpr Options kLeapSecond{.leapSecond = true};
constexpr Options kNoYearZero{.yearZero = false};

// The differences the wire rules need: fraction digits, "Z" against offsets,
// lower-case letters, leap seconds, real dates, the year 0000, and nothing
// around the text.
TEST(InternetDateTime, ReadsWhatEachCallerNeedsAndRefusesTheRest) {
  struct Case {
    const char* text;
    Options options;
    std::optional<Expected> expected;
  };
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", kStrict, Expected{kJanuarySecond}},
      // Fractions: any number of digits, read to the nanosecond.
      {"2026-01-02T03:04:05.6Z", kStrict, Expected{kJanuarySecond, 600'000'000}},
      {"2026-01-02T03:04:05.678Z", kStrict, Expected{kJanuarySecond, 678'000'000}},
      {"2026-01-02T03:04:05.123456789Z", kStrict, Expected{kJanuarySecond, 123'456'789}},
      {"2026-01-02T03:04:05.123456789999Z", kStrict, Expected{kJanuarySecond, 123'456'789}},
      {"2026-01-02T03:04:05.Z", kStrict, std::nullopt},
      {"2026-01-02T03:04:05,5Z", kStrict, std::nullopt},
      // Offsets are applied; they must be a real hh:mm.
      {"2026-01-02T12:04:05+09:00", kStrict, Expected{kJanuarySecond}},
      {"2026-01-01T21:34:05-05:30", kStrict, Expected{kJanuarySecond}},
      {"2026-01-02T03:04:05-00:00", kStrict, Expected{kJanuarySecond}},
      {"2026-01-02T03:04:05+24:00", kStrict, std::nullopt},
      {"2026-01-02T03:04:05+09:60", kStrict, std::nullopt},
      {"2026-01-02T03:04:05+0900", kStrict, std::nullopt},
      {"2026-01-02T03:04:05+09", kStrict, std::nullopt},
      {"2026-01-02T03:04:05", kStrict, std::nullopt},
      // Lower-case letters only where the caller opts in.
      {"2026-01-02t03:04:05Z", kStrict, std::nullopt},
      {"2026-01-02T03:04:05z", kStrict, std::nullopt},
      {"2026-01-02t03:04:05.5z", kLowerCase, Expected{kJanuarySecond, 500'000'000}},
      {"2026-01-02x03:04:05Z", kLowerCase, std::nullopt},
      // A leap second only where the caller opts in, as the next second.
      {"2016-12-31T23:59:60Z", kStrict, std::nullopt},
      {"2016-12-31T23:59:60Z", kLeapSecond, Expected{1483228800}},
      {"2016-12-31T23:59:61Z", kLeapSecond, std::nullopt},
      // Only dates that exist.
      {"2024-02-29T00:00:00Z", kStrict, Expected{1709164800}},
      {"2026-02-29T00:00:00Z", kStrict, std::nullopt},
      {"2026-04-31T00:00:00Z", kStrict, std::nullopt},
      {"2026-13-01T00:00:00Z", kStrict, std::nullopt},
      {"2026-01-02T24:00:00Z", kStrict, std::nullopt},
      {"2026-01-02T03:60:00Z", kStrict, std::nullopt},
      // The year 0000 unless the caller refuses it.
      {"0000-01-01T00:00:00Z", kStrict, Expected{-62167219200}},
      {"0000-01-01T00:00:00Z", kNoYearZero, std::nullopt},
      {"0001-01-01T00:00:00Z", kNoYearZero, Expected{-62135596800}},
      // Nothing before, after or between.
      {" 2026-01-02T03:04:05Z", kStrict, std::nullopt},
      {"2026-01-02T03:04:05Z ", kStrict, std::nullopt},
      {"2026-01-02 03:04:05Z", kStrict, std::nullopt},
      {"2026-1-02T03:04:05Z", kStrict, std::nullopt},
      {"+2026-01-02T03:04:05Z", kStrict, std::nullopt},
      {"", kStrict, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<InternetDateTime> parsed = InternetDateTime::parse(c.text, c.options);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->unixSeconds, c.expected->seconds);
    EXPECT_EQ(parsed->nanoseconds, c.expected->nanoseconds);
  }
}

TEST(InternetDateTime, GivesNanosecondsOnlyWhereA64BitCountHoldsThem) {
  EXPECT_EQ(InternetDateTime::parse("1970-01-01T00:00:01.5Z")->unixNanoseconds(), 1'500'000'000);
  EXPECT_EQ(InternetDateTime::parse("1969-12-31T23:59:59Z")->unixNanoseconds(), -1'000'000'000);
  EXPECT_EQ(InternetDateTime::parse("2261-12-31T23:59:59Z")->unixNanoseconds(),
            std::int64_t{9'214'646'399} * 1'000'000'000);
  EXPECT_EQ(InternetDateTime::parse("2262-06-01T00:00:00Z")->unixNanoseconds(), std::nullopt);
  EXPECT_EQ(InternetDateTime::parse("9999-12-31T23:59:59Z")->unixNanoseconds(), std::nullopt);
  EXPECT_EQ(InternetDateTime::parse("1600-01-01T00:00:00Z")->unixNanoseconds(), std::nullopt);
}

}  // namespace
}  // namespace norvale
