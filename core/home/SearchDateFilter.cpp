/*
 * Validates the day strings of a search's date range and projects the range with its time zone id
 * as JSON.
 */
#include "core/home/SearchDateFilter.h"

#include <nlohmann/json.hpp>

namespace norvale {

namespace {

// Empty text passes here; validDay's length check keeps it from mattering.
bool digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Needs text that digits() has accepted. At most four digits arrive, so the int cannot overflow.
int number(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

bool SearchDateFilter::validDay(std::string_view day) {
  if (day.empty()) return true;
  // The length is tested first because the indexing after it needs ten characters.
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  const std::string_view yearText = day.substr(0, 4), monthText = day.substr(5, 2),
                         dayText = day.substr(8, 2);
  if (!digits(yearText) || !digits(monthText) || !digits(dayText)) return false;
  const int year = number(yearText), month = number(monthText), dayOfMonth = number(dayText);
  if (year < 1 || month < 1 || month > 12) return false;
  // 2024 divides by 4 and not by 100, so February has 29 days; 1900 divides by 100 but not by 400,
  // so it keeps 28.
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

nlohmann::json SearchDateFilter::projection() const {
  return {{"fromDay", fromDay_}, {"toDay", toDay_}, {"timeZoneID", timeZoneID_}};
}

}  // namespace norvale
