#pragma once

#include "features/drafts/rules/DraftFailure.h"

namespace norvale {

struct RecipeDraftTag;
// Raised by recipe drafts; "unavailable": the editor cannot be opened from
// what the service returned.
using RecipeDraftFailure = DraftFailure<RecipeDraftTag>;

}  // namespace norvale
