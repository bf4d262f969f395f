#pragma once

#include "features/drafts/store/SealedDraftStore.h"
#include "features/recipes/drafts/RecipeDraftTraits.h"

namespace norvale {

// The sealed local recipe drafts of one configured recipes screen.
using RecipeDraftStore = SealedDraftStore<RecipeDraftTraits>;

}  // namespace norvale
