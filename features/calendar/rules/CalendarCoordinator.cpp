#include "features/calendar/rules/CalendarCoordinator.h"

#include <nlohmann/json.hpp>

#include "features/calendar/rules/CalendarReminderCoordinator.h"

namespace norvale {

nlohmann::json CalendarCoordinator::empty() {
  return {{"reminders", CalendarReminderCoordinator::empty()},
          {"connections", nlohmann::json::array()},
          {"selectedConnectionID", nullptr},
          {"status", "DISCONNECTED"},
          {"loading", false},
          {"message", ""},
          {"calendars", nlohmann::json::array()},
          {"events", nlohmann::json::array()},
          {"lastSyncedAt", nullptr}};
}

}  // namespace norvale
