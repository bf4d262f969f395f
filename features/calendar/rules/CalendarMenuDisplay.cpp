#include "features/calendar/rules/CalendarMenuDisplay.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/calendar/rules/CalendarTimeZone.h"

namespace norvale {

namespace {

using json = nlohmann::json;

bool isFalse(const json* value) {
  return value != nullptr && value->is_boolean() && !value->get<bool>();
}

}  // namespace

std::optional<std::string> CalendarMenuDisplay::text(const json& events, CalendarWire::Date now,
                                                     std::string_view timeZone) {
  if (!events.is_array()) return std::nullopt;
  std::optional<std::pair<CalendarWire::Date, std::string>> next;
  for (const json& event : events) {
    // The start first: it turns away every event that could not beat the
    // best so far with one look-up, and the tests only ever all hold.
    const auto start = CalendarWire::date(member(event, "start"));
    if (!start || *start <= now || (next && *start > next->first)) continue;
    if (!isFalse(member(event, "allDay")) || !isFalse(member(event, "cancelled"))) continue;
    const auto end = CalendarWire::date(member(event, "end"));
    if (!end || *end < *start) continue;
    std::optional<std::string> id = CalendarWire::uuid(member(event, "id"));
    if (!id) continue;
    if (!next || std::tie(*start, *id) < std::tie(next->first, next->second))
      next.emplace(*start, std::move(*id));
  }
  if (!next) return std::nullopt;

  using namespace std::chrono;
  const auto startLocal = CalendarTimeZone::local(floor<seconds>(next->first), timeZone);
  const auto nowLocal = CalendarTimeZone::local(floor<seconds>(now), timeZone);
  if (!startLocal || !nowLocal) return std::nullopt;
  const auto startDay = floor<days>(*startLocal);
  const year_month_day day(startDay);
  const hh_mm_ss clock(*startLocal - startDay);
  char buffer[48];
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
  if (integer(member(receipt, "version"), 1, kMaxSafeInteger) != version) return false;
  if (!integer(member(receipt, "event_count"), 0, 1000)) return false;
  const auto synced = CalendarWire::date(member(receipt, "synced_at"));
  const auto recorded = CalendarWire::date(lastSyncedAt);
  return synced && recorded && *recorded >= *synced;
}

}  // namespace norvale
