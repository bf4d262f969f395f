#pragma once

#include <string>

namespace norvale {

// What the reminder panel asks of the calendar that shows it: the zone its
// start time is shown in, and what the person chose for the reminder's
// event. Main thread only; a call may re-enter the panel.
class CalendarReminderPanelHost {
 public:
  virtual ~CalendarReminderPanelHost() = default;

  // The current zone's identifier, read each time a reminder is shown.
  virtual std::string reminderTimeZone() const = 0;
  virtual void joinReminderEvent(const std::string& event) = 0;
  virtual void openReminderNote(const std::string& event) = 0;
  virtual void reminderDismissed() = 0;
};

}  // namespace norvale
