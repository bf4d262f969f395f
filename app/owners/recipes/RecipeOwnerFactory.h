#pragma once

#include <memory>

namespace norvale {

class RecipeEnvironment;
class RecipeFlows;
class RecordingFlows;

// The recipes owner of this build. Made once; it keeps `environment` for
// its whole life. It answers for the template editor of
// `recording`'s panel when that is the application's recording owner, and
// says in `templateEditing` whether it was.
std::shared_ptr<RecipeFlows> makeRecipeOwner(std::unique_ptr<RecipeEnvironment> environment,
                                             const std::shared_ptr<RecordingFlows>& recording,
                                             bool& templateEditing);

}  // namespace norvale
