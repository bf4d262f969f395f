/*
 * Packs three recording flags and a message into one JSON object.
 */
#include "core/recordingpanel/RecordingSettingsProjection.h"

#include <nlohmann/json.hpp>

#include "core/settings/LocalSettingsPreferences.h"

namespace norvale {

nlohmann::json recordingSettingsProjection(const LocalSettingsPreferences& preferences,
                                           const std::string& message) {
  using P = LocalSettingsPreferences;
  // Each inner list is a pair led by a string, so nlohmann::json builds an object, not an array.
  return {{"indicator", preferences.flag(P::recordingIndicatorKey)},
          {"reposition", preferences.flag(P::recordingRepositionKey)},
          {"pauseMedia", preferences.flag(P::recordingPauseMediaKey)},
          {"message", message}};
}

}  // namespace norvale
