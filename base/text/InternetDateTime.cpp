/*
 * Reads a date-time by position: date and time stand at fixed offsets, then one index walks the
 * optional fraction and the zone to the end of the text. A mismatch returns nothing at once, and
 * the result is filled only after the whole text is accepted. Seconds and fraction stay apart
 * until unixNanoseconds() joins them.
 */
#include "base/text/InternetDateTime.h"

#include <chrono>
#include <limits>

#include "base/text/ASCII.h"

namespace norvale {
namespace {

// The `count` digits at `at`, or nothing when any is missing or not a digit.
std::optional<int> fixedDigits(std::string_view text, std::size_t at, std::size_t count) {
  // Subtracting after the first check avoids the overflow that at + count could have.
  if (at > text.size() || count > text.size() - at) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!ascii::isDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool isLetter(char c, char upper, bool lowerCaseToo) {
  return c == upper || (lowerCaseToo && c == ascii::lower(upper));
}

}  // namespace

std::optional<InternetDateTime> InternetDateTime::parse(std::string_view text) {
  return parse(text, Options{});
}

std::optional<InternetDateTime> InternetDateTime::parse(std::string_view text, Options options) {
  const auto year = fixedDigits(text, 0, 4);
  const auto month = fixedDigits(text, 5, 2);
  const auto day = fixedDigits(text, 8, 2);
  const auto hour = fixedDigits(text, 11, 2);
  const auto minute = fixedDigits(text, 14, 2);
  const auto second = fixedDigits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The seconds were found at 17 and 18, so the text has at least 19 characters and these indexes
  // are in range.
  if (text[4] != '-' || text[7] != '-' || !isLetter(text[10], 'T', options.lowerCaseLetters) ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                            std::chrono::day(unsigned(*day))};
  if (!date.ok() || (*year == 0 && !options.yearZero) || *hour > 23 || *minute > 59 ||
      *second > (options.leapSecond ? 60 : 59)) {
    return std::nullopt;
  }

  std::size_t at = 19;
  std::int32_t nanoseconds = 0;
  if (at < text.size() && text[at] == '.') {
    const std::size_t first = ++at;
    // The first digit is worth 100'000'000 ns: ".678" gives 600'000'000 + 70'000'000 + 8'000'000.
    // After the ninth digit the scale is 0, so further digits add nothing and cannot overflow.
    std::int32_t scale = 100'000'000;
    while (at < text.size() && ascii::isDigit(text[at])) {
      nanoseconds += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }

  std::int64_t offsetSeconds = 0;
  if (at < text.size() && isLetter(text[at], 'Z', options.lowerCaseLetters)) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const auto offsetHours = fixedDigits(text, at + 1, 2);
    const auto offsetMinutes = fixedDigits(text, at + 4, 2);
    // The minutes are tested first: when they exist, at + 3 is inside the text.
    if (!offsetHours || !offsetMinutes || text[at + 3] != ':' || *offsetHours > 23 ||
        *offsetMinutes > 59) {
      return std::nullopt;
    }
    offsetSeconds = (*offsetHours * 3600 + *offsetMinutes * 60) * (text[at] == '+' ? 1 : -1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  InternetDateTime parsed;
  // The offset is subtracted to reach UTC: 12:04:05+09:00 loses 32400 s and becomes 03:04:05Z. An
  // accepted second of 60 needs no special step, as the sum carries it into the next minute.
  parsed.unixSeconds = sys_days(date).time_since_epoch().count() * std::int64_t{86400} +
                       *hour * 3600 + *minute * 60 + *second - offsetSeconds;
  parsed.nanoseconds = nanoseconds;
  return parsed;
}

std::optional<std::int64_t> InternetDateTime::unixNanoseconds() const {
  constexpr std::int64_t kBillion = 1'000'000'000;
  // One second below the quotient, 9'223'372'035, leaves room to add the fraction.
  constexpr std::int64_t kLargestSeconds = std::numeric_limits<std::int64_t>::max() / kBillion - 1;
  if (unixSeconds > kLargestSeconds || unixSeconds < -kLargestSeconds) return std::nullopt;
  // The fraction counts forward before 1970 too: 23:59:59.5 on 1969-12-31 is -1 s plus 500'000'000
  // ns, so -500'000'000.
  return unixSeconds * kBillion + nanoseconds;
}

}  // namespace norvale
