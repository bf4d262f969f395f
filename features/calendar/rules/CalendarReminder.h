#pragma once

#include <string>

namespace norvale {

// One meeting reminder as the reminder panel shows it and the application
// acts on it. Equal when every field is.
struct CalendarReminder {
  std::string id;
  std::string connector;
  std::string title;
  // The start date-time text exactly as the service sent it.
  std::string start;
  bool canJoin = false;
  // SHA-256 of user, workspace, connector, event and start, in hex.
  std::string key;

  bool operator==(const CalendarReminder&) const = default;
};

}  // namespace norvale
