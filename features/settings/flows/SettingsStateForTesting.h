#pragma once

#include "features/settings/flows/SettingsFlows.h"

namespace norvale {

// Test support: the settings state of whichever settings flows a test runs
// with, to stand the screen open or a failed save up the way a test needs it.
inline SettingsState& settingsStateForTesting(SettingsFlows& flows) {
  return flows.ownSettingsState();
}

}  // namespace norvale
