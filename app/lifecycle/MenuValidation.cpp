/*
 * Turns a snapshot of application state into enabled or disabled for one menu command.
 */
#include "app/lifecycle/MenuValidation.h"

namespace norvale {

bool validateMenuItem(MainMenuCommand command, const MenuValidationInputs& in) {
  using Phase = NativeStartupCoordinator::Phase;
  // An empty `session` compares unequal to every state, so having no client counts as not usable.
  const bool usable = in.session == SessionState::active || in.session == SessionState::refreshing;
  switch (command) {
    case MainMenuCommand::settings:
      return !in.guideShown && usable;
    case MainMenuCommand::pilotManagement:
      return !in.guideShown;
    case MainMenuCommand::stopRecording:
      return in.nativeStop;
    case MainMenuCommand::logout:
      // `storageFailure` is accepted here although it is not `usable`. An empty `startup` never
      // equals `ready`, so without a coordinator logout stays disabled.
      return !in.settingsOpen && !in.logoutInFlight && in.startup == Phase::ready &&
             (in.workspaceClient || usable || in.session == SessionState::storageFailure);
    case MainMenuCommand::login:
      return !in.fixtureMode && !in.workspaceClient &&
             (in.startup == Phase::ready || in.startup == Phase::waiting) &&
             (!in.session || in.session == SessionState::signedOut ||
              in.session == SessionState::reloginRequired);
    case MainMenuCommand::development:
    case MainMenuCommand::checkForUpdates:
    case MainMenuCommand::quit:
      return true;
  }
  // The switch names every enumerator and has no default; this return covers a value outside them.
  return true;
}

}  // namespace norvale
