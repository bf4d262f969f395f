#pragma once

#include <optional>
#include <string>

#include "base/check/WeakPtr.h"
#include "features/calendar/rules/CalendarReminder.h"
#include "features/calendar/rules/CalendarReminderPanelHost.h"

namespace norvale {

class ReminderPanelView;

// Shows a meeting reminder in the floating panel: the title (or
// "会議の予定"), the start as "M月d日 H:mm" in the current zone with
// " · まもなく開始", and the buttons, which report the reminder's event to
// the host. Main thread only; once the host is gone nothing is reported
// and the start is shown in no zone.
class CalendarReminderPanel {
 public:
  CalendarReminderPanel(ReminderPanelView& view, WeakPtr<CalendarReminderPanelHost> host);

  // True when the panel is on screen; none only removes it.
  bool present(const std::optional<CalendarReminder>& reminder);

  // The line under the title.
  static std::string timeLine(const std::string& start, const std::string& timeZone);

 private:
  ReminderPanelView& view_;
  WeakPtr<CalendarReminderPanelHost> host_;
  std::string eventID_;
};

}  // namespace norvale
