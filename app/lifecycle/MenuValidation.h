#pragma once

#include <optional>

#include "app/lifecycle/MainMenuModel.h"
#include "features/launch/rules/NativeStartupCoordinator.h"
#include "features/session/rules/SessionState.h"

namespace norvale {

struct MenuValidationInputs {
  bool guideShown = false;  // the meeting guide or the audio onboarding
  bool settingsOpen = false;
  bool logoutInFlight = false;
  bool workspaceClient = false;
  bool fixtureMode = false;
  std::optional<NativeStartupCoordinator::Phase> startup;  // none: no coordinator
  std::optional<SessionState> session;                     // none: no client
  bool nativeStop = false;                                 // nativeRecordingCanStop
};

// Whether the application menu item of `command` is enabled; commands
// without a rule of their own are always enabled. Pure.
bool validateMenuItem(MainMenuCommand command, const MenuValidationInputs& inputs);

}  // namespace norvale
