#pragma once

#include <memory>

namespace norvale {

class AppDelegate;
class RecipeFlows;

// The recipes owner of this build. Made once, for the delegate it is given,
// and lives no longer than it.
std::shared_ptr<RecipeFlows> makeRecipeOwner(AppDelegate& delegate);

}  // namespace norvale
