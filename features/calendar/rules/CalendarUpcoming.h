#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <vector>

#include "features/calendar/rules/CalendarWire.h"

namespace norvale {

// The timed, not cancelled events of one event list (start and end readable,
// the end not before the start), by start time: read once per list, so that
// what the one-second timer asks of a thousand events (the next meeting, the
// meetings of the coming minute) is a search, not a pass reading every date.
//
// It holds positions in the list it was made from: it is only good while
// that list stays as it was. Pure; any thread.
class CalendarUpcoming {
 public:
  struct Entry {
    CalendarWire::Date start;
    std::size_t index = 0;
  };

  CalendarUpcoming() = default;
  // Anything but a list gives no entries; what is not an object is passed by.
  explicit CalendarUpcoming(const nlohmann::json& events);

  bool listOfObjects() const { return listOfObjects_; }
  // The entries starting after `after` and no later than `until`, by start.
  std::span<const Entry> startingIn(CalendarWire::Date after, CalendarWire::Date until) const;
  // The entries starting after `after`, by start.
  std::span<const Entry> startingAfter(CalendarWire::Date after) const;

 private:
  std::vector<Entry> byStart_;
  bool listOfObjects_ = false;
};

}  // namespace norvale
