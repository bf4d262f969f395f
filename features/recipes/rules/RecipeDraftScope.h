#pragma once

#include "features/drafts/rules/DraftScope.h"
#include "features/recipes/rules/RecipeDraftFailure.h"

namespace norvale {

// Whose recipe drafts these are.
using RecipeDraftScope = DraftScope<RecipeDraftFailure>;
extern template class DraftScope<RecipeDraftFailure>;

}  // namespace norvale
