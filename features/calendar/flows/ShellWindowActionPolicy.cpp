/*
 * Decides in tiers: a missing window or teardown refuses everything, open and quit pass next,
 * settings needs a working signed-in shell without blockers, and a new note also the plain list.
 */
#include "features/calendar/flows/ShellWindowActionPolicy.h"

namespace norvale {

bool ShellWindowActionPolicy::allows(WindowAction action) const {
  if (!windowAvailable || terminating) return false;
  if (action == WindowAction::open || action == WindowAction::quit) return true;
  if (recipeResult || !blockers.empty() || !authenticated || !shellOperational) return false;
  if (action == WindowAction::settings) return true;
  return ordinaryList && !settingsOpen && validWorkspace && !recipeEditor && !templateEditor &&
         !summarySurface;
}

}  // namespace norvale
