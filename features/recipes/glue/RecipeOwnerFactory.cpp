/*
 * Builds the recipes owner around the given environment, attaches the template editor only when
 * there is one, and returns the owner as its RecipeFlows interface.
 */
#include "features/recipes/glue/RecipeOwnerFactory.h"

#include <utility>

#include "features/recipes/glue/RecipeEnvironment.h"
#include "features/recipes/glue/RecipeOwner.h"

namespace norvale {

std::shared_ptr<RecipeFlows> makeRecipeOwner(
    std::unique_ptr<RecipeEnvironment> environment,
    std::unique_ptr<SummaryTemplateEditor> templateEditor) {
  auto owner = std::make_shared<RecipeOwner>(std::move(environment));
  if (templateEditor) owner->setTemplateEditing(std::move(templateEditor));
  return owner;
}

}  // namespace norvale
