#include "features/recipes/rules/RecipeDraftScope.h"

#include "features/recipes/rules/DraftScopeDefinitions.h"

namespace norvale {

template class DraftScope<RecipeDraftFailure>;

}  // namespace norvale
