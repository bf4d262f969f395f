#pragma once

#include <optional>

namespace norvale {

// Whether calendar work may run now. Unknown values count as not clear.
struct CalendarSessionAvailability {
  bool sleeping = false;
  bool screenSleeping = false;
  std::optional<bool> sessionInactive;
  std::optional<bool> locked;

  bool clear() const {
    return !sleeping && !screenSleeping && sessionInactive == false && locked == false;
  }
};

struct CalendarState {
  CalendarSessionAvailability calendarAvailability;
};

}  // namespace norvale
