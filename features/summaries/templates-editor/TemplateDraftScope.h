#pragma once

#include "features/drafts/rules/DraftScope.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"

namespace norvale {

// Whose summary template drafts these are.
using TemplateDraftScope = DraftScope<TemplateDraftFailure>;
extern template class DraftScope<TemplateDraftFailure>;

}  // namespace norvale
