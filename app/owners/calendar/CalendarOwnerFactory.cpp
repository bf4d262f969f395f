#include "app/owners/calendar/CalendarOwnerFactory.h"

#include "app/AppDelegate.h"
#include "app/owners/calendar/CalendarOwner.h"

namespace norvale {

std::shared_ptr<CalendarFlows> makeCalendarOwner(AppDelegate& delegate) {
  return std::make_shared<CalendarOwner>(delegate, delegate.services().calendar);
}

}  // namespace norvale
