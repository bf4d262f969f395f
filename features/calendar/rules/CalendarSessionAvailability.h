#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// Whether calendar work may run now, as the desktop session reports it.
// Background work (reminders, the menu-bar text, background refreshes,
// summary notifications) needs every fact known and clear; a join the user
// asks for only needs none of them known to block.
struct CalendarSessionAvailability {
  bool sleeping = false;
  bool screenSleeping = false;
  std::optional<bool> sessionInactive;
  std::optional<bool> locked;

  bool reminderAllowed() const {
    return !sleeping && !screenSleeping && sessionInactive == false && locked == false;
  }
  bool explicitJoinAllowed() const {
    return !sleeping && !screenSleeping && sessionInactive != true && locked != true;
  }
  // Records one change: "sleep", "screen", "session" or "lock". False for
  // any other reason, which changes nothing.
  bool apply(std::string_view reason, bool suspended) {
    if (reason == "sleep")
      sleeping = suspended;
    else if (reason == "screen")
      screenSleeping = suspended;
    else if (reason == "session")
      sessionInactive = suspended;
    else if (reason == "lock")
      locked = suspended;
    else
      return false;
    return true;
  }
};

}  // namespace norvale
