#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "features/calendar/rules/CalendarReminder.h"
#include "features/calendar/rules/CalendarSessionAvailability.h"
#include "features/calendar/rules/CalendarWire.h"

namespace norvale {

// What the reminder panel's two buttons do: join the meeting or open its
// note, but only for the reminder still shown, before its start, while the
// machine allows reminders and the session is active, after the user agreed
// to leave unsaved edits, and from the home list so the note lands where the
// user is. Everything is checked again after the question, which may take
// time. Main thread only.
class CalendarReminderAction {
 public:
  struct Environment {
    // A chat or an editor must close first: runs `retry` once it did and
    // answers true; false when nothing stands in the way.
    std::function<bool(std::function<void()> retry)> defer;
    std::function<bool()> settingsOpen;
    std::function<CalendarSessionAvailability()> availability;
    // The reminder the panel shows now, if any.
    std::function<std::optional<CalendarReminder>()> visible;
    std::function<bool()> sessionActive;
    std::function<CalendarWire::Date()> now;
    // Asks to leave unsaved edits; answers through the callback.
    std::function<void(std::function<void(bool)>)> confirmDiscard;
    std::function<void()> dismiss;
    std::function<bool()> atHomeList;
    std::function<void()> goHome;
    // Refreshes the shell context and remembers its epoch as the place the
    // join or open was asked from.
    std::function<void()> markNavigation;
    std::function<void(const std::string& id)> join;
    std::function<void(const std::string& id)> open;
  };

  explicit CalendarReminderAction(Environment environment);

  void run(const std::string& id, bool join);

 private:
  static void run(const std::shared_ptr<const Environment>& environment, const std::string& id,
                  bool join);
  static bool allowed(const Environment& environment,
                      const std::optional<CalendarReminder>& expected);

  std::shared_ptr<const Environment> environment_;
};

}  // namespace norvale
