#pragma once

#include <memory>

namespace norvale {

struct CalendarPlatform;

// The calendar's desktop side: the GTK reminder panel, the session's
// availability from logind and the screensaver, the notification service
// and the MPRIS music players on their own serial queue. Main thread only.
std::shared_ptr<CalendarPlatform> makeCalendarPlatform();

}  // namespace norvale
