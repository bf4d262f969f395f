#include "features/search/values/SearchDateFilter.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/search/values/SearchDateFilterFailure.h"

namespace norvale {

namespace {

constexpr double kMillisecondsPerSecond = 1000;

[[noreturn]] void invalidDate() {
  throw SearchDateFilterFailure();
}

std::unique_ptr<icu::TimeZone> zone(std::string_view identifier) {
  std::unique_ptr<icu::TimeZone> result(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
      icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())))));
  icu::UnicodeString id;
  if (!result || result->getID(id) == icu::UnicodeString("Etc/Unknown")) {
    result.reset(icu::TimeZone::createTimeZone("Asia/Tokyo"));
  }
  return result;
}

// A proleptic Gregorian calendar in `timeZone`, moving a skipped wall time
// forward to the next valid one.
std::unique_ptr<icu::GregorianCalendar> calendar(const icu::TimeZone& timeZone) {
  UErrorCode status = U_ZERO_ERROR;
  auto result =
      std::make_unique<icu::GregorianCalendar>(timeZone, icu::Locale("en_US_POSIX"), status);
  result->setGregorianChange(-1e17, status);
  result->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  if (U_FAILURE(status)) invalidDate();
  return result;
}

struct Day {
  int year;
  int month;
  int day;
};

Day dayParts(std::string_view text) {
  const auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (char c : text.substr(at, length)) value = value * 10 + (c - '0');
    return value;
  };
  return {number(0, 4), number(5, 2), number(8, 2)};
}

Day fields(icu::Calendar& cal, UDate instant) {
  UErrorCode status = U_ZERO_ERROR;
  cal.setTime(instant, status);
  const int era = cal.get(UCAL_ERA, status);
  Day result{cal.get(UCAL_YEAR, status), cal.get(UCAL_MONTH, status) + 1,
             cal.get(UCAL_DATE, status)};
  if (U_FAILURE(status) || era != 1) invalidDate();
  return result;
}

// The first instant of `day` in the calendar's zone.
UDate startOf(icu::Calendar& cal, const Day& day) {
  UErrorCode status = U_ZERO_ERROR;
  cal.clear();
  cal.set(UCAL_ERA, 1);
  cal.set(day.year, day.month - 1, day.day, 12, 0, 0);
  const UDate noon = cal.getTime(status);
  if (U_FAILURE(status)) invalidDate();
  cal.setTime(noon, status);
  cal.set(UCAL_HOUR_OF_DAY, 0);
  cal.set(UCAL_MINUTE, 0);
  cal.set(UCAL_SECOND, 0);
  cal.set(UCAL_MILLISECOND, 0);
  const UDate start = cal.getTime(status);
  if (U_FAILURE(status)) invalidDate();
  const Day check = fields(cal, start);
  if (check.year != day.year || check.month != day.month || check.day != day.day) invalidDate();
  return start;
}

std::string utcText(UDate instant) {
  static const std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone("UTC"));
  auto cal = calendar(*utc);
  UErrorCode status = U_ZERO_ERROR;
  const Day day = fields(*cal, instant);
  if (day.year < 1 || day.year > 9999) invalidDate();
  const int hour = cal->get(UCAL_HOUR_OF_DAY, status);
  const int minute = cal->get(UCAL_MINUTE, status);
  const int second = cal->get(UCAL_SECOND, status);
  if (U_FAILURE(status)) invalidDate();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", day.year, day.month, day.day,
                hour, minute, second);
  return text;
}

std::string isoDayText(const Day& day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
  return text;
}

Day stepBack(Day day) {
  if (day.day > 1) return {day.year, day.month, day.day - 1};
  if (day.month > 1) {
    const bool leap = (day.year % 4 == 0 && day.year % 100 != 0) || day.year % 400 == 0;
    constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int month = day.month - 1;
    return {day.year, month, month == 2 && leap ? 29 : lengths[month - 1]};
  }
  if (day.year <= 1) invalidDate();
  return {day.year - 1, 12, 31};
}

}  // namespace

bool SearchDateFilter::validDay(std::string_view day) {
  if (day.empty()) return true;
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  const std::string_view yearText = day.substr(0, 4), monthText = day.substr(5, 2),
                         dayText = day.substr(8, 2);
  const std::optional<std::uint64_t> yearDigits = decimalDigits(yearText),
                                     monthDigits = decimalDigits(monthText),
                                     dayDigits = decimalDigits(dayText);
  if (!yearDigits || !monthDigits || !dayDigits) return false;
  const int year = static_cast<int>(*yearDigits), month = static_cast<int>(*monthDigits),
            dayOfMonth = static_cast<int>(*dayDigits);
  if (year < 1 || month < 1 || month > 12) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int length = month == 2 && leap ? 29 : lengths[month - 1];
  return dayOfMonth >= 1 && dayOfMonth <= length;
}

SearchDateFilter SearchDateFilter::unbounded(std::string timeZoneID) {
  SearchDateFilter filter;
  filter.timeZoneID_ = std::move(timeZoneID);
  return filter;
}

SearchDateFilter SearchDateFilter::make(std::string_view fromDay, std::string_view toDay,
                                        std::string_view timeZoneID) {
  if (!validDay(fromDay) || !validDay(toDay)) invalidDate();
  if (!fromDay.empty() && !toDay.empty() && toDay < fromDay) invalidDate();
  const std::unique_ptr<icu::TimeZone> timeZone = zone(timeZoneID);
  auto cal = calendar(*timeZone);
  SearchDateFilter filter;
  std::optional<UDate> start;
  if (!fromDay.empty()) start = startOf(*cal, dayParts(fromDay));
  if (!toDay.empty()) {
    const UDate end = startOf(*cal, dayParts(toDay));
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(end, status);
    cal->add(UCAL_DATE, 1, status);
    const UDate following = cal->getTime(status);
    if (U_FAILURE(status)) invalidDate();
    const UDate nextStart = startOf(*cal, fields(*cal, following));
    if (nextStart <= end) invalidDate();
    filter.toUTC_ = utcText(nextStart - kMillisecondsPerSecond) + ".999999Z";
  }
  icu::UnicodeString id;
  timeZone->getID(id);
  id.toUTF8String(filter.timeZoneID_);
  if (start) filter.fromUTC_ = utcText(*start) + "Z";
  filter.fromDay_ = fromDay;
  filter.toDay_ = toDay;
  return filter;
}

SearchDateFilter SearchDateFilter::resolvePreset(SearchDatePreset preset, double nowSeconds,
                                                 std::string_view timeZoneID) {
  if (!std::isfinite(nowSeconds) || std::fabs(nowSeconds) >= 1e12) invalidDate();
  const std::unique_ptr<icu::TimeZone> timeZone = zone(timeZoneID);
  auto cal = calendar(*timeZone);
  const Day today = fields(*cal, nowSeconds * kMillisecondsPerSecond);
  if (today.year < 1 || today.year > 9999) invalidDate();
  Day first = today;
  switch (preset) {
    case SearchDatePreset::today:
      break;
    case SearchDatePreset::last7Days:
      for (int i = 0; i < 6; ++i) first = stepBack(first);
      break;
    case SearchDatePreset::last30Days:
      for (int i = 0; i < 29; ++i) first = stepBack(first);
      break;
    case SearchDatePreset::thisMonth:
      first.day = 1;
      break;
  }
  return make(isoDayText(first), isoDayText(today), timeZoneID);
}

nlohmann::json SearchDateFilter::projection() const {
  return {{"fromDay", fromDay_}, {"toDay", toDay_}, {"timeZoneID", timeZoneID_}};
}

}  // namespace norvale
