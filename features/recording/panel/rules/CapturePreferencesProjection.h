#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// The settings state's "capturePreferences" block while no capture
// preference is stored on this device: with a usable session, the default
// preferences with both sources a recording captures ({"sources": ["MIC",
// "SYSTEM"], "policy": "DISCARD"}) and `message` while settings are open;
// without one, the unconfigured preferences ({"sources": ["MIC"], "policy":
// "DISCARD"}) with an empty message. Pure.
nlohmann::json capturePreferencesProjection(bool sessionUsable, bool settingsOpen,
                                            const std::string& message);

}  // namespace norvale
