#pragma once

#include <memory>
#include <optional>
#include <string>

#include "features/calendar/rules/CalendarReminder.h"
#include "features/calendar/rules/CalendarReminderActionHost.h"

namespace norvale {

// What the reminder panel's two buttons do: join the meeting or open its
// note, but only for the reminder still shown, before its start, while the
// machine allows reminders and the session is active, after the user agreed
// to leave unsaved edits, and from the home list so the note lands where the
// user is. Everything is checked again after the question, which may take
// time. Main thread only.
class CalendarReminderAction {
 public:
  // The retry and the answer to the question may come after this action is
  // gone: they hold the host, never the action.
  explicit CalendarReminderAction(std::shared_ptr<CalendarReminderActionHost> host);

  void run(const std::string& id, bool join);

 private:
  static void run(const std::shared_ptr<CalendarReminderActionHost>& host, const std::string& id,
                  bool join);
  static bool allowed(const CalendarReminderActionHost& host,
                      const std::optional<CalendarReminder>& expected);

  std::shared_ptr<CalendarReminderActionHost> host_;
};

}  // namespace norvale
