#include "features/settings/rules/SettingsAudioPermissionsCoordinator.h"

#include <nlohmann/json.hpp>

namespace norvale {

nlohmann::json SettingsAudioPermissionsCoordinator::empty() {
  return {{"checked", false}, {"microphone", "UNKNOWN"}, {"systemAudio", "CHECK_ON_START"}};
}

}  // namespace norvale
