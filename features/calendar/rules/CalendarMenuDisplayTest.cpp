/*
 * Checks the menu text, the sync receipt rule and the clock's elapsed rule on fixed inputs,
 * without a loop or a service. Each rejected input differs from a good one in a single respect, so
 * a failure points to one rule. Only the last test reads the real clock, and it compares readings
 * without expecting exact values.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/calendar/rules/CalendarMenuDisplay.h"
#include "features/calendar/rules/CalendarObservationClock.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono;

constexpr char kReceiptConnector[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// The default end lies far in the future, so an event is well ordered unless a test passes an
// earlier end.
json menuEvent(const char* id, const char* start, const char* end = "2099-01-01T00:00:00Z") {
  return {{"id", id}, {"allDay", false}, {"cancelled", false}, {"start", start}, {"end", end}};
}

TEST(CalendarMenuDisplay, NextMeetingTextByTheZonesDay) {
  // 2026-12-18 14:00 UTC = 23:00 in Tokyo.
  const CalendarWire::Date now = sys_days(2026y / 12 / 18) + 14h;
  // In Tokyo this starts at 23:30 on the same day as now, and the next one at 00:30 on the 19th;
  // in UTC both fall on the 18th.
  const json laterToday = menuEvent("0f8fad5b-d9cb-469f-a165-000000000002", "2026-12-18T14:30:00Z");
  const json afterMidnight =
      menuEvent("0f8fad5b-d9cb-469f-a165-000000000003", "2026-12-18T15:30:00Z");
  struct Case {
    json events;
    const char* zone;
    std::optional<std::string> expected;
  };
  // The unfit events all start at 14:01, ahead of the valid ones. If one were accepted it would
  // win and the text would read 14:01.
  json cancelled = menuEvent("0f8fad5b-d9cb-469f-a165-000000000001", "2026-12-18T14:01:00Z");
  cancelled["cancelled"] = true;
  json allDay = menuEvent("0f8fad5b-d9cb-469f-a165-000000000001", "2026-12-18T14:01:00Z");
  allDay["allDay"] = true;
  json noFlag = menuEvent("0f8fad5b-d9cb-469f-a165-000000000001", "2026-12-18T14:01:00Z");
  noFlag.erase("cancelled");
  // Ends 30 seconds before it starts.
  const json backwards = menuEvent("0f8fad5b-d9cb-469f-a165-000000000001", "2026-12-18T14:01:00Z",
                                   "2026-12-18T14:00:30Z");
  // The id differs from the valid form only in its upper-case letters, and that is enough for the
  // event to be passed over.
  const json upper = menuEvent("0F8FAD5B-D9CB-469F-A165-000000000001", "2026-12-18T14:01:00Z");
  // A start equal to now does not count as upcoming, while one microsecond later does and still
  // shows as 14:00.
  const json startsNow = menuEvent("0f8fad5b-d9cb-469f-a165-000000000001", "2026-12-18T14:00:00Z");
  const json justAfter =
      menuEvent("0f8fad5b-d9cb-469f-a165-000000000001", "2026-12-18T14:00:00.000001Z");
  const std::vector<Case> cases = {
      {json::array({laterToday}), "Asia/Tokyo", "23:30 予定"},
      {json::array({afterMidnight}), "Asia/Tokyo", "2026/12/19 00:30 予定"},
      {json::array({afterMidnight}), "UTC", "15:30 予定"},
      {json::array({afterMidnight, laterToday}), "Asia/Tokyo", "23:30 予定"},
      {json::array({cancelled, allDay, noFlag, backwards, upper, afterMidnight}), "UTC",
       "15:30 予定"},
      {json::array({startsNow}), "UTC", std::nullopt},
      {json::array({justAfter}), "UTC", "14:00 予定"},
      {json::array(), "UTC", std::nullopt},
      {json::array({laterToday}), "Mars/Base", std::nullopt},
  };
  for (const Case& each : cases)
    EXPECT_EQ(CalendarMenuDisplay::text(each.events, now, each.zone), each.expected)
        << each.events.dump() << " " << each.zone;
}

TEST(CalendarMenuDisplay, EqualStartsPickTheLowerId) {
  // Both orders give the same entry; a later start with a lower id loses.
  const CalendarWire::Date now = sys_days(2026y / 12 / 18);
  const json a = menuEvent("0f8fad5b-d9cb-469f-a165-00000000000a", "2026-12-18T09:05:00Z");
  const json b = menuEvent("0f8fad5b-d9cb-469f-a165-00000000000b", "2026-12-18T09:05:00Z");
  // Starts a minute after the other two but has the lowest id, so choosing by id before start
  // would give 09:06.
  const json early = menuEvent("0f8fad5b-d9cb-469f-a165-000000000001", "2026-12-18T09:06:00Z");
  EXPECT_EQ(CalendarMenuDisplay::text(json::array({b, early, a}), now, "UTC"), "09:05 予定");
  EXPECT_EQ(CalendarMenuDisplay::text(json::array({a, b}), now, "UTC"), "09:05 予定");
}

TEST(CalendarMenuDisplay, ValidSyncNeedsTheExactReceipt) {
  // An event_count of 1000 is the highest accepted; the refused list tries 1001.
  const json receipt = {{"connector_id", kReceiptConnector},
                        {"version", 4},
                        {"synced_at", "2026-12-18T01:00:00Z"},
                        {"event_count", 1000}};
  const json recorded = "2026-12-18T01:00:00Z";
  EXPECT_TRUE(CalendarMenuDisplay::validSync(receipt, kReceiptConnector, 4, recorded));
  EXPECT_TRUE(
      CalendarMenuDisplay::validSync(receipt, kReceiptConnector, 4, "2026-12-18T01:00:01Z"));

  // Works on a copy, so each refused receipt has just one key added or changed.
  const auto changed = [&](const char* key, json value) {
    json copy = receipt;
    copy[key] = std::move(value);
    return copy;
  };
  // Version 0 is below the allowed range, while 5 is in range but not the expected 4. The
  // synced_at with .001 is one millisecond later than the recorded sync.
  const std::vector<json> refused = {
      changed("extra", 1),
      changed("event_count", 1001),
      changed("version", 0),
      changed("version", 5),
      changed("connector_id", "3f2504e0-4f89-41d3-9a0c-0305e82c3302"),
      changed("synced_at", "2026-12-18T01:00:00.001Z"),
      changed("synced_at", nullptr),
  };
  for (const json& each : refused)
    EXPECT_FALSE(CalendarMenuDisplay::validSync(each, kReceiptConnector, 4, recorded))
        << each.dump();
  // A connector with no recorded sync cannot back any receipt.
  EXPECT_FALSE(CalendarMenuDisplay::validSync(receipt, kReceiptConnector, 4, nullptr));
}

TEST(CalendarObservationClock, BackwardsOrOverflowingReadingsAreUnusable) {
  EXPECT_EQ(CalendarObservationClock::elapsedNS(100, 250), 150u);
  EXPECT_EQ(CalendarObservationClock::elapsedNS(100, 99), CalendarObservationClock::kUnusable);
  // The whole span: 2^64 - 1 does not fit as a reading.
  EXPECT_EQ(CalendarObservationClock::elapsedNS(INT64_MIN, INT64_MAX),
            CalendarObservationClock::kUnusable);
  const std::uint64_t first = CalendarObservationClock::nowNS();
  EXPECT_NE(first, CalendarObservationClock::kUnusable);
  // Two readings may fall on the same nanosecond, so equality is allowed.
  EXPECT_GE(CalendarObservationClock::nowNS(), first);
}

}  // namespace
}  // namespace norvale
