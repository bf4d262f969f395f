#include "app/owners/recipes/RecipeOwnerFactory.h"

#include <utility>

#include "app/owners/recipes/RecipeEnvironment.h"
#include "app/owners/recipes/RecipeOwner.h"
#include "features/recording/glue/RecordingOwner.h"

namespace norvale {

std::shared_ptr<RecipeFlows> makeRecipeOwner(std::unique_ptr<RecipeEnvironment> environment,
                                             const std::shared_ptr<RecordingFlows>& recording,
                                             bool& templateEditing) {
  auto owner = std::make_shared<RecipeOwner>(std::move(environment));
  const std::shared_ptr<RecordingOwner> panel =
      std::dynamic_pointer_cast<RecordingOwner>(recording);
  templateEditing = panel != nullptr;
  if (panel) {
    const WeakPtr<RecordingOwner> weak = panel->weakPtr();
    owner->setTemplateEditing(
        [weak]() -> TemplateEditingGlue* {
          RecordingOwner* held = weak.get();
          return held ? held->templateEditingIfMade() : nullptr;
        },
        [weak] {
          if (RecordingOwner* held = weak.get()) held->finishCloseAudio(false);
        });
  }
  return owner;
}

}  // namespace norvale
