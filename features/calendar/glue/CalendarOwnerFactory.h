#pragma once

#include <memory>

#include "features/calendar/flows/CalendarFlows.h"

namespace norvale {

class CalendarEnvironment;

// The calendar owner over `environment` and the calendar platform of its
// services (none: the owner works without panel, availability,
// notifications or players).
std::shared_ptr<CalendarFlows> makeCalendarOwner(std::unique_ptr<CalendarEnvironment> environment);

}  // namespace norvale
