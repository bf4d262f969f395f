#include "features/calendar/rules/CalendarWire.h"

#include <nlohmann/json.hpp>
#include <string>

namespace norvale {

namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS", then an optional fraction when `fraction`, then "Z"
// or "+hh:mm" / "-hh:mm".
std::optional<CalendarWire::Date> parse(std::string_view text, bool fraction) {
  using namespace std::chrono;
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) ||
      text[16] != ':' || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t at = 19;
  microseconds micros{0};
  if (fraction) {
    if (at >= text.size() || text[at] != '.') return std::nullopt;
    ++at;
    const std::size_t start = at;
    std::int64_t value = 0;
    std::size_t used = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (used < 6) {
        value = value * 10 + (text[at] - '0');
        ++used;
      }
      ++at;
    }
    if (at == start) return std::nullopt;
    while (used < 6) {
      value *= 10;
      ++used;
    }
    micros = microseconds(value);
  }
  if (at >= text.size()) return std::nullopt;
  minutes offset{0};
  if (text[at] == 'Z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    const bool negative = text[at] == '-';
    int offsetHours, offsetMinutes;
    if (!digits(text, at + 1, 2, offsetHours) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !digits(text, at + 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
      return std::nullopt;
    }
    offset = hours(offsetHours) + minutes(offsetMinutes);
    if (negative) offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const year_month_day date{std::chrono::year(year),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (year < 1 || !date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + micros - offset;
}

}  // namespace

std::optional<CalendarWire::Date> CalendarWire::date(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (auto withFraction = parse(text, true)) return withFraction;
  return parse(text, false);
}

}  // namespace norvale
