/*
 * Builds the calendar owner from its environment and returns it as shared CalendarFlows.
 */
#include "features/calendar/glue/CalendarOwnerFactory.h"

#include "features/calendar/glue/CalendarEnvironment.h"
#include "features/calendar/glue/CalendarOwner.h"

namespace norvale {

std::shared_ptr<CalendarFlows> makeCalendarOwner(std::unique_ptr<CalendarEnvironment> environment) {
  // Fetched first, because the next line moves `environment` away; `environment` must not be null.
  std::shared_ptr<CalendarPlatform> platform = environment->calendarPlatform();
  return std::make_shared<CalendarOwner>(std::move(environment), std::move(platform));
}

}  // namespace norvale
