/*
 * Provides the single explicit instantiation that the header's extern template declaration refers
 * to.
 */
#include "features/recipes/rules/RecipeDraftScope.h"

#include "features/drafts/rules/DraftScopeDefinitions.h"

namespace norvale {

template class DraftScope<RecipeDraftFailure>;

}  // namespace norvale
