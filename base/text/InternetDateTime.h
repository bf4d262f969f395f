#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norvale {

// The one reader of RFC 3339 date-times ("2026-01-02T03:04:05Z",
// "2026-01-02T03:04:05.678+09:00") that every wire rule uses:
// YYYY-MM-DD, "T", hh:mm:ss, an optional fraction of one or more digits,
// then "Z" or a signed hh:mm offset, and nothing after. The date must exist
// (2026-02-29 does not), hours 0-23, minutes and offset minutes 0-59,
// offset hours 0-23. Fraction digits past the ninth are read and dropped.
//
// The strict form is the default; what a caller's counterpart is known to
// send beyond it is opted into by name, never granted to every caller.
// Pure; any thread.
struct InternetDateTime {
  struct Options {
    // "t" and "z" in lower case, as RFC 3339 allows.
    bool lowerCaseLetters = false;
    // A seconds field of 60 (a leap second), counted as the next second.
    bool leapSecond = false;
    // The year 0000.
    bool yearZero = true;
  };

  // Seconds since 1970-01-01T00:00:00Z, offset applied.
  std::int64_t unixSeconds = 0;
  // The fraction of the second, 0 ... 999'999'999.
  std::int32_t nanoseconds = 0;

  static std::optional<InternetDateTime> parse(std::string_view text);
  static std::optional<InternetDateTime> parse(std::string_view text, Options options);

  // The instant in nanoseconds since the Unix epoch; nothing outside the
  // years 1678-2261 that a signed 64-bit count of nanoseconds holds.
  std::optional<std::int64_t> unixNanoseconds() const;
};

}  // namespace norvale
