#pragma once

#include <memory>

namespace norvale {

class RecipeEnvironment;
class RecipeFlows;
class SummaryTemplateEditor;

// The recipes owner of this build. Made once; it keeps `environment` for
// its whole life, and answers for `templateEditor`'s exits (the recording
// panel's summary template editor) when one is given.
std::shared_ptr<RecipeFlows> makeRecipeOwner(std::unique_ptr<RecipeEnvironment> environment,
                                             std::unique_ptr<SummaryTemplateEditor> templateEditor);

}  // namespace norvale
