/*
 * Holds the availability flags that the calendar's owner writes and its hosts read.
 */
#pragma once

#include "features/calendar/rules/CalendarSessionAvailability.h"

namespace norvale {

struct CalendarState {
  CalendarSessionAvailability calendarAvailability;
};

}  // namespace norvale
