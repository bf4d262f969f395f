#pragma once

#include "features/drafts/rules/DraftStoredValues.h"
#include "features/recipes/rules/RecipeDraftFailure.h"

namespace norvale {

// Reads recipe draft records' stored coding; throws RecipeDraftFailure(invalid).
using RecipeDraftStored = DraftStoredValues<RecipeDraftFailure>;

}  // namespace norvale
