#include "features/calendar/rules/CalendarReminderCoordinator.h"

#include <nlohmann/json.hpp>

namespace norvale {

nlohmann::json CalendarReminderCoordinator::empty() {
  return {{"loaded", false},
          {"loading", false},
          {"enabled", false},
          {"disabledApps", nlohmann::json::array()},
          {"message", ""}};
}

}  // namespace norvale
