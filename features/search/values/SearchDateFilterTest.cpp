#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "features/search/values/SearchDateFilter.h"
#include "features/search/values/SearchDateFilterFailure.h"

namespace norvale {
namespace {

TEST(SearchDateFilter, ValidDayNamesARealGregorianDay) {
  struct Case {
    const char* day;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"2024-02-29", true},
      {"2000-02-29", true},
      {"9999-12-31", true},
      {"0001-01-01", true},
      {"2023-02-29", false},
      {"1900-02-29", false},
      {"2024-04-31", false},
      {"2024-13-01", false},
      {"0000-01-01", false},
      {"2024-1-01", false},
      {"2024-01-00", false},
      {"2024/01/01", false},
      {"2024-01-01 ", false},
      {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94-01-01", false},  // full-width digits
  };
  for (const Case& c : cases) EXPECT_EQ(SearchDateFilter::validDay(c.day), c.valid) << c.day;
}

TEST(SearchDateFilter, DaysBecomeUTCBounds) {
  struct Case {
    const char* from;
    const char* to;
    const char* zone;
    std::optional<std::string> fromUTC;
    std::optional<std::string> toUTC;
    const char* zoneID;
  };
  const Case cases[] = {
      {"2024-05-01", "2024-05-10", "Asia/Tokyo", "2024-04-30T15:00:00Z",
       "2024-05-10T14:59:59.999999Z", "Asia/Tokyo"},
      {"2024-05-01", "2024-05-01", "UTC", "2024-05-01T00:00:00Z", "2024-05-01T23:59:59.999999Z",
       "UTC"},
      {"2024-05-01", "", "UTC", "2024-05-01T00:00:00Z", std::nullopt, "UTC"},
      {"", "2024-05-01", "UTC", std::nullopt, "2024-05-01T23:59:59.999999Z", "UTC"},
      {"", "", "Asia/Tokyo", std::nullopt, std::nullopt, "Asia/Tokyo"},
      // 23- and 25-hour days.
      {"2024-03-31", "2024-03-31", "Europe/Berlin", "2024-03-30T23:00:00Z",
       "2024-03-31T21:59:59.999999Z", "Europe/Berlin"},
      {"2024-10-27", "2024-10-27", "Europe/Berlin", "2024-10-26T22:00:00Z",
       "2024-10-27T22:59:59.999999Z", "Europe/Berlin"},
      // Midnight is skipped: the day starts at 01:00 local (-03).
      {"2024-09-08", "2024-09-07", "America/Santiago", std::nullopt, std::nullopt, nullptr},
      {"2024-09-08", "2024-09-08", "America/Santiago", "2024-09-08T04:00:00Z",
       "2024-09-09T02:59:59.999999Z", "America/Santiago"},
      // A zone nobody knows reads as Tokyo.
      {"2024-05-01", "", "Mars/Olympus", "2024-04-30T15:00:00Z", std::nullopt, "Asia/Tokyo"},
      {"0001-01-01", "9999-12-31", "UTC", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999999Z",
       "UTC"},
      {"2024-02-30", "", "UTC", std::nullopt, std::nullopt, nullptr},
      {"2024-05-02", "2024-05-01", "UTC", std::nullopt, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    if (c.zoneID == nullptr) {
      EXPECT_THROW(SearchDateFilter::make(c.from, c.to, c.zone), SearchDateFilterFailure)
          << c.from << " " << c.to;
      continue;
    }
    const SearchDateFilter filter = SearchDateFilter::make(c.from, c.to, c.zone);
    EXPECT_EQ(filter.fromUTC(), c.fromUTC) << c.from << " " << c.zone;
    EXPECT_EQ(filter.toUTC(), c.toUTC) << c.to << " " << c.zone;
    EXPECT_EQ(filter.timeZoneID(), c.zoneID);
    EXPECT_EQ(filter.fromDay(), c.from);
    EXPECT_EQ(filter.toDay(), c.to);
  }
}

TEST(SearchDateFilter, PresetsEndTodayInTheZone) {
  struct Case {
    SearchDatePreset preset;
    double now;
    const char* zone;
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {SearchDatePreset::last7Days, 1709434800, "Asia/Tokyo", "2024-02-26", "2024-03-03"},
      {SearchDatePreset::last30Days, 1710471600, "Asia/Tokyo", "2024-02-15", "2024-03-15"},
      {SearchDatePreset::last7Days, 1704250800, "Asia/Tokyo", "2023-12-28", "2024-01-03"},
      {SearchDatePreset::thisMonth, 1710471600, "Asia/Tokyo", "2024-03-01", "2024-03-15"},
      {SearchDatePreset::today, 1710471600, "Asia/Tokyo", "2024-03-15", "2024-03-15"},
      // Noon on March 1st in Tokyo, still February 29th in New York.
      {SearchDatePreset::thisMonth, 1709262000, "Asia/Tokyo", "2024-03-01", "2024-03-01"},
      {SearchDatePreset::thisMonth, 1709262000, "America/New_York", "2024-02-01", "2024-02-29"},
  };
  for (const Case& c : cases) {
    const SearchDateFilter filter = SearchDateFilter::resolvePreset(c.preset, c.now, c.zone);
    EXPECT_EQ(filter.fromDay(), c.from) << rawValue(c.preset) << " " << c.zone;
    EXPECT_EQ(filter.toDay(), c.to) << rawValue(c.preset) << " " << c.zone;
  }
  // Stepping back past January 1st of year 1, and instants out of range.
  EXPECT_THROW(SearchDateFilter::resolvePreset(SearchDatePreset::last7Days, -62135413200, "UTC"),
               SearchDateFilterFailure);
  EXPECT_NO_THROW(SearchDateFilter::resolvePreset(SearchDatePreset::today, -62135413200, "UTC"));
  for (double now : {1e12, -1e12, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(SearchDateFilter::resolvePreset(SearchDatePreset::today, now, "UTC"),
                 SearchDateFilterFailure)
        << now;
  }
}

}  // namespace
}  // namespace norvale
