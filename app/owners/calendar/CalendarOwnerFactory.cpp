/*
 * Builds the calendar owner; the platform is read while `environment` is still held here, because
 * the owner then takes the environment over.
 */
#include "app/owners/calendar/CalendarOwnerFactory.h"

#include "app/owners/calendar/CalendarEnvironment.h"
#include "app/owners/calendar/CalendarOwner.h"

namespace norvale {

std::shared_ptr<CalendarFlows> makeCalendarOwner(std::unique_ptr<CalendarEnvironment> environment) {
  std::shared_ptr<CalendarPlatform> platform = environment->calendarPlatform();
  return std::make_shared<CalendarOwner>(std::move(environment), std::move(platform));
}

}  // namespace norvale
