#pragma once

#include "features/recipes/drafts/RecipeDraftTraits.h"
#include "features/recipes/drafts/SealedDraftStore.h"

namespace norvale {

// The sealed local recipe drafts of one configured recipes screen.
using RecipeDraftStore = SealedDraftStore<RecipeDraftTraits>;

}  // namespace norvale
