#pragma once

#include "features/drafts/rules/DraftStoredValues.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"

namespace norvale {

// Reads template draft records' stored coding; throws TemplateDraftFailure(invalid).
using TemplateDraftStored = DraftStoredValues<TemplateDraftFailure>;

}  // namespace norvale
