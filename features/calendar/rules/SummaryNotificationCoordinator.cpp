#include "features/calendar/rules/SummaryNotificationCoordinator.h"

#include <nlohmann/json.hpp>

namespace norvale {

nlohmann::json SummaryNotificationCoordinator::empty() {
  return {{"enabled", false},
          {"busy", false},
          {"authorization", "UNCHECKED"},
          {"saveFailed", false},
          {"capacityReached", false}};
}

nlohmann::json summaryNotificationEmpty(std::optional<bool> stored) {
  nlohmann::json state = SummaryNotificationCoordinator::empty();
  state["enabled"] = stored.value_or(false);
  return state;
}

}  // namespace norvale
