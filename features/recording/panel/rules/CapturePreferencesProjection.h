#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "features/recording/panel/rules/CapturePreferences.h"

namespace norvale {

// The settings state's "capturePreferences" block: with a usable session,
// `recordingValue` (the stored preferences with both sources a recording
// captures) as {"sources", "policy"} and `message` while settings are open;
// without one (nothing given), the unconfigured preferences ({"sources":
// ["MIC"], "policy": "DISCARD"}) with an empty message. Pure.
nlohmann::json capturePreferencesProjection(const std::optional<CapturePreferences>& recordingValue,
                                            bool settingsOpen, const std::string& message);

}  // namespace norvale
