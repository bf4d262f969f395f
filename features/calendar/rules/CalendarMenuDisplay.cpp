/*
 * Picks the next meeting from an event list and formats its local start for the menu bar, and
 * checks a sync receipt against a connector's record. The shorter text() builds a CalendarUpcoming
 * and hands it to the longer one, which uses each entry's index to look up the event, so both
 * arguments must describe the same array. Input that does not qualify gives nullopt or false.
 */
#include "features/calendar/rules/CalendarMenuDisplay.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/calendar/rules/CalendarTimeZone.h"
#include "features/calendar/rules/CalendarUpcoming.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

std::optional<std::string> CalendarMenuDisplay::text(const json& events, CalendarWire::Date now,
                                                     std::string_view timeZone) {
  return text(events, CalendarUpcoming(events), now, timeZone);
}

std::optional<std::string> CalendarMenuDisplay::text(const json& events,
                                                     const CalendarUpcoming& upcoming,
                                                     CalendarWire::Date now,
                                                     std::string_view timeZone) {
  if (!events.is_array()) return std::nullopt;
  // The earliest start after now that has an event with a valid id; of
  // those, the lowest id.
  std::optional<std::pair<CalendarWire::Date, std::string>> next;
  for (const CalendarUpcoming::Entry& entry : upcoming.startingAfter(now)) {
    // Relies on entries coming in ascending start order: the first later start ends the search,
    // while equal starts go on to compare ids.
    if (next && entry.start > next->first) break;
    if (entry.index >= events.size()) continue;
    // An event without a valid id never sets next, so a later start can still be chosen.
    std::optional<std::string> id = CalendarWire::uuid(member(events[entry.index], "id"));
    if (!id) continue;
    if (!next || *id < next->second) next.emplace(entry.start, std::move(*id));
  }
  if (!next) return std::nullopt;

  using namespace std::chrono;
  // Rounds down to whole seconds, so a start of 14:00:00.000001 shows as 14:00.
  const auto startLocal = CalendarTimeZone::local(floor<seconds>(next->first), timeZone);
  const auto nowLocal = CalendarTimeZone::local(floor<seconds>(now), timeZone);
  if (!startLocal || !nowLocal) return std::nullopt;
  const auto startDay = floor<days>(*startLocal);
  const year_month_day day(startDay);
  const hh_mm_ss clock(*startLocal - startDay);
  char buffer[48];
  // Days are compared in the given zone: 15:30 UTC on the 18th is 00:30 on the 19th in Tokyo, so
  // at 23:00 there it gets the dated form.
  if (startDay == floor<days>(*nowLocal)) {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d 予定", static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()));
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d/%02u/%02u %02d:%02d 予定",
                  static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()));
  }
  return std::string(buffer);
}

bool CalendarMenuDisplay::validSync(const json& receipt, std::string_view connector,
                                    std::int64_t version, const json& lastSyncedAt) {
  if (!keys(receipt, {"connector_id", "version", "synced_at", "event_count"})) return false;
  const std::optional<std::string> id = CalendarWire::uuid(member(receipt, "connector_id"));
  if (!id || *id != connector) return false;
  // A missing or out-of-range version yields an empty optional, which is unequal to any number and
  // so is refused.
  if (integer(member(receipt, "version"), 1, kMaxSafeInteger) != version) return false;
  if (!integer(member(receipt, "event_count"), 0, 1000)) return false;
  const auto synced = BridgeValues::date(member(receipt, "synced_at"));
  const auto recorded = BridgeValues::date(lastSyncedAt);
  return synced && recorded && *recorded >= *synced;
}

}  // namespace norvale
