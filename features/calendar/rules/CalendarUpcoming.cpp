/*
 * Reduces an event list to a sorted index of start times and answers range questions on it by
 * binary search. The constructor does all the reading of JSON; the queries then return spans into
 * the index, which are valid only while this object lives unchanged.
 */
#include "features/calendar/rules/CalendarUpcoming.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// An absent or non-boolean member is not false, so an event that doesn't say whether it is
// cancelled is left out.
bool isFalse(const json* value) {
  return value != nullptr && value->is_boolean() && !value->get<bool>();
}

}  // namespace

CalendarUpcoming::CalendarUpcoming(const json& events) {
  if (!events.is_array()) return;
  byStart_.reserve(events.size());
  // Holds for an empty list too; a single element that is no object clears it for good, while the
  // scan goes on for the others.
  listOfObjects_ = true;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const json& event = events[i];
    if (!event.is_object()) {
      listOfObjects_ = false;
      continue;
    }
    if (!isFalse(member(event, "allDay")) || !isFalse(member(event, "cancelled"))) continue;
    const auto start = BridgeValues::date(member(event, "start"));
    const auto end = start ? BridgeValues::date(member(event, "end")) : std::nullopt;
    // An event ending at its own start is kept.
    if (!end || *end < *start) continue;
    byStart_.push_back({*start, i});
  }
  // Stable: events of one start stay in list order.
  std::stable_sort(byStart_.begin(), byStart_.end(),
                   [](const Entry& a, const Entry& b) { return a.start < b.start; });
}

std::span<const CalendarUpcoming::Entry> CalendarUpcoming::startingIn(
    CalendarWire::Date after, CalendarWire::Date until) const {
  const auto byTime = [](const Entry& entry, CalendarWire::Date time) {
    return entry.start <= time;
  };
  // Both bounds use `<=`, so the range leaves out `after` and includes `until`. With starts 10,
  // 20, 20, 30, asking for (10, 20] gives both 20s, and the next window (20, 30] continues without
  // gap or repeat.
  const auto first = std::partition_point(byStart_.begin(), byStart_.end(),
                                          [&](const Entry& entry) { return byTime(entry, after); });
  // Searching from `first` gives an empty span when `until` lies before `after`.
  const auto last = std::partition_point(first, byStart_.end(),
                                         [&](const Entry& entry) { return byTime(entry, until); });
  return {first, last};
}

std::span<const CalendarUpcoming::Entry> CalendarUpcoming::startingAfter(
    CalendarWire::Date after) const {
  const auto first = std::partition_point(byStart_.begin(), byStart_.end(),
                                          [&](const Entry& entry) { return entry.start <= after; });
  return {first, byStart_.end()};
}

}  // namespace norvale
