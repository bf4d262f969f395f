/*
 * Builds the microphone settings state for use before loading; devices is written as json::array()
 * because empty braces would not give a list.
 */
#include "core/settings/SettingsMicrophoneInputCoordinator.h"

#include <nlohmann/json.hpp>

namespace norvale {

nlohmann::json SettingsMicrophoneInputCoordinator::empty() {
  return {
      {"loaded", false},        {"loading", false},         {"revision", 0},
      {"selection", "DEFAULT"}, {"selectedToken", nullptr}, {"devices", nlohmann::json::array()},
      {"message", ""}};
}

}  // namespace norvale
