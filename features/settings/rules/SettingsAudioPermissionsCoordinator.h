// Not built yet: a settings section's empty slot until the settings screen is built.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace norvale {

// A section coordinator of the settings screen. So far only its static empty
// state, the section's slot while no coordinator exists.
class SettingsAudioPermissionsCoordinator {
 public:
  SettingsAudioPermissionsCoordinator() = delete;

  // A fresh object each time.
  static nlohmann::json empty();
};

}  // namespace norvale
