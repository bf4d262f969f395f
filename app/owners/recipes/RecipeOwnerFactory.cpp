/*
 * Builds the recipe owner around the environment it is given and hands it out as `RecipeFlows`.
 */
#include "app/owners/recipes/RecipeOwnerFactory.h"

#include <utility>

#include "app/owners/recipes/RecipeEnvironment.h"
#include "app/owners/recipes/RecipeOwner.h"

namespace norvale {

std::shared_ptr<RecipeFlows> makeRecipeOwner(
    std::unique_ptr<RecipeEnvironment> environment,
    std::unique_ptr<SummaryTemplateEditor> templateEditor) {
  auto owner = std::make_shared<RecipeOwner>(std::move(environment));
  // Without an editor, the owner stays as its constructor left it.
  if (templateEditor) owner->setTemplateEditing(std::move(templateEditor));
  return owner;
}

}  // namespace norvale
