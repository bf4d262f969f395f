#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

class LocalSettingsPreferences;

// The settings state's "recording" block: "indicator", "reposition",
// "pauseMedia" from the local flags, and the indicator's `message`. Pure
// apart from reading the preferences.
nlohmann::json recordingSettingsProjection(const LocalSettingsPreferences& preferences,
                                           const std::string& message);

}  // namespace norvale
