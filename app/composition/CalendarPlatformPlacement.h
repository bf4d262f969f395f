#pragma once

#include <memory>

namespace norvale {

class CalendarPlatform;
class GtkMainWindowKit;

// The calendar's desktop side: the GTK reminder panel (at the top right of
// the kit's main window, below its header), the session's
// availability from logind and the screensaver, the notification service
// and the MPRIS music players on their own serial queue. Main thread only.
std::shared_ptr<CalendarPlatform> makeCalendarPlatform(GtkMainWindowKit& windowKit);

}  // namespace norvale
