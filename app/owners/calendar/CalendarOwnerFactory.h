#pragma once

#include <memory>

#include "features/calendar/flows/CalendarFlows.h"

namespace norvale {

class AppDelegate;

// The calendar owner over the composition's calendar platform (none: the
// owner works without panel, availability, notifications or players).
std::shared_ptr<CalendarFlows> makeCalendarOwner(AppDelegate& delegate);

}  // namespace norvale
