/*
 * Runs validDay over real days, impossible days and misshapen text.
 */
#include <gtest/gtest.h>

#include "core/home/SearchDateFilter.h"

namespace norvale {
namespace {

TEST(SearchDateFilter, ValidDayNamesARealGregorianDay) {
  struct Case {
    const char* day;
    bool valid;
  };
  // 2000 is a leap year as a multiple of 400, and 1900 is not. The one-digit month and the
  // trailing space break the length of 10; each full-width digit takes three bytes in UTF-8.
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

}  // namespace
}  // namespace norvale
