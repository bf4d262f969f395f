#pragma once

#include "base/bridge/ShellPayload.h"
#include "features/calendar/rules/CalendarCommands.h"

namespace norvale {

// The calendar's shell commands, one per action, each with its payload read
// (the bridge admitted it by that read). The calendar decides where each
// may act: the summary notifications' only in the open settings, the
// events' only on the home list, the rest in either. Main thread only.
class CalendarCommandFlows {
 public:
  virtual ~CalendarCommandFlows() = default;

  virtual void setSummaryNotifications(const EnabledPayload& payload) = 0;
  virtual void checkSummaryNotificationPermission() = 0;
  virtual void joinCalendarEvent(const IDPayload& payload) = 0;
  virtual void openCalendarEvent(const IDPayload& payload) = 0;
  virtual void connectCalendar() = 0;
  virtual void setCalendarReminders(const CalendarRemindersPayload& payload) = 0;
  virtual void refreshCalendarReminders() = 0;
  virtual void addCalendarAccount() = 0;
  virtual void reopenCalendarAuthorization() = 0;
  virtual void refreshCalendar() = 0;
  virtual void disconnectCalendar() = 0;
  virtual void selectCalendarConnection(const IDPayload& payload) = 0;
  virtual void selectCalendars(const SelectCalendarsPayload& payload) = 0;
};

}  // namespace norvale
