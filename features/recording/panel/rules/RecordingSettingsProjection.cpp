/*
 * Maps three local flags to the page's key names and passes the message through unchanged; a
 * flag's default comes from preferences.flag, so none is chosen here.
 */
#include "features/recording/panel/rules/RecordingSettingsProjection.h"

#include <nlohmann/json.hpp>

#include "features/settings/rules/LocalSettingsPreferences.h"

namespace norvale {

nlohmann::json recordingSettingsProjection(const LocalSettingsPreferences& preferences,
                                           const std::string& message) {
  using P = LocalSettingsPreferences;
  return {{"indicator", preferences.flag(P::recordingIndicatorKey)},
          {"reposition", preferences.flag(P::recordingRepositionKey)},
          {"pauseMedia", preferences.flag(P::recordingPauseMediaKey)},
          {"message", message}};
}

}  // namespace norvale
