#pragma once

#include <string>

#include "features/settings/rules/LocalSettingsPreferences.h"

namespace norvale {

// The settings view's state the lifecycle reads, with the starting values of
// a fresh process. Plain fields; main thread.
struct SettingsState {
  explicit SettingsState(UserDefaults& store) : localSettings(store) {}

  LocalSettingsPreferences localSettings;
  bool settingsOpen = false;
  std::string settingsSessionID;
  std::string settingsInitialSection = "preferences";
  bool calendarMenuDisplaySaveFailed = false;
  bool calendarZeroParticipantsSaveFailed = false;
};

}  // namespace norvale
