#include "app/owners/recipes/RecipeOwnerFactory.h"

#include "app/owners/recipes/RecipeOwner.h"

namespace norvale {

std::shared_ptr<RecipeFlows> makeRecipeOwner(AppDelegate& delegate) {
  return std::make_shared<RecipeOwner>(delegate);
}

}  // namespace norvale
