#pragma once

#include "features/drafts/store/SealedDraftStore.h"
#include "features/summaries/templates-editor/TemplateDraftTraits.h"

namespace norvale {

// The sealed local summary template drafts of this user.
using TemplateDraftStore = SealedDraftStore<TemplateDraftTraits>;

}  // namespace norvale
