#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/calendar/rules/CalendarCoordinator.h"
#include "features/calendar/rules/CalendarWire.h"
#include "features/calendar/rules/SummaryNotificationCoordinator.h"

namespace norvale {
namespace {

using nlohmann::json;
using namespace std::chrono;

CalendarWire::Date at(int y, unsigned m, unsigned d, int h, int min, int s, int micros = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s) +
         microseconds(micros);
}

TEST(CalendarWire, ReadsInternetDateTimesWithAndWithoutFractions) {
  EXPECT_EQ(CalendarWire::date("2025-01-02T03:04:05Z"), at(2025, 1, 2, 3, 4, 5));
  EXPECT_EQ(CalendarWire::date("2025-01-02T03:04:05.123+09:00"), at(2025, 1, 1, 18, 4, 5, 123000));
  EXPECT_EQ(CalendarWire::date("2024-02-29T23:59:59.9999999-01:30"),
            at(2024, 3, 1, 1, 29, 59, 999999));
  for (const json& refused :
       {json("2025-01-02"), json("2025-01-02T03:04:05"), json("2025-01-02 03:04:05Z"),
        json("2025-02-30T00:00:00Z"), json("2025-01-02T24:00:00Z"), json("2025-01-02T03:04:05.Z"),
        json("2025-01-02T03:04:05+0900"), json("2025-01-02T03:04:05Zx"),
        json("２０２５-01-02T03:04:05Z"), json(""), json(1735787045), json(nullptr)}) {
    EXPECT_FALSE(CalendarWire::date(refused).has_value()) << refused.dump();
  }
}

TEST(CalendarWire, EmptyStatesCarryTheReminderPlaceholderAndTheStoredChoice) {
  const json calendar = CalendarCoordinator::empty();
  EXPECT_EQ(calendar.size(), 9u);
  EXPECT_EQ(calendar["status"], "DISCONNECTED");
  EXPECT_EQ(calendar["reminders"], (json{{"loaded", false},
                                         {"loading", false},
                                         {"enabled", false},
                                         {"disabledApps", json::array()},
                                         {"message", ""}}));
  EXPECT_EQ(summaryNotificationEmpty(std::nullopt)["enabled"], false);
  EXPECT_EQ(summaryNotificationEmpty(true)["enabled"], true);
  EXPECT_EQ(summaryNotificationEmpty(true)["authorization"], "UNCHECKED");
}

}  // namespace
}  // namespace norvale
