#pragma once

#include <functional>
#include <optional>
#include <string>

#include "features/calendar/rules/CalendarReminder.h"

namespace norvale {

class ReminderPanelView;

// Shows a meeting reminder in the floating panel: the title (or
// "会議の予定"), the start as "M月d日 H:mm" in the current zone with
// " · まもなく開始", and the buttons, which report the reminder's event.
// Main thread only.
class CalendarReminderPanel {
 public:
  // `timeZone` gives the current zone's identifier when a reminder is shown.
  CalendarReminderPanel(ReminderPanelView& view, std::function<std::string()> timeZone);

  std::function<void(const std::string& event)> onJoin;
  std::function<void(const std::string& event)> onNote;
  std::function<void()> onDismiss;

  // True when the panel is on screen; none only removes it.
  bool present(const std::optional<CalendarReminder>& reminder);

  // The line under the title.
  static std::string timeLine(const std::string& start, const std::string& timeZone);

 private:
  ReminderPanelView& view_;
  std::function<std::string()> timeZone_;
  std::string eventID_;
};

}  // namespace norvale
