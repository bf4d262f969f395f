#include "features/settings/rules/SettingsSummaryCoordinator.h"

#include <nlohmann/json.hpp>

namespace norvale {

nlohmann::json SettingsSummaryCoordinator::empty() {
  return {{"loaded", false},
          {"loading", false},
          {"modelId", ""},
          {"models", nlohmann::json::array()},
          {"message", ""}};
}

}  // namespace norvale
