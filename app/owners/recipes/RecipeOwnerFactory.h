#pragma once

#include <memory>

namespace norvale {

class AppDelegate;
class RecipeFlows;
class RecordingFlows;

// The recipes owner of this build. Made once, for the delegate it is given,
// and lives no longer than it; answers for the template editor of
// `recording`'s panel when that is the application's recording owner, and
// says in `templateEditing` whether it was.
std::shared_ptr<RecipeFlows> makeRecipeOwner(AppDelegate& delegate,
                                             const std::shared_ptr<RecordingFlows>& recording,
                                             bool& templateEditing);

}  // namespace norvale
