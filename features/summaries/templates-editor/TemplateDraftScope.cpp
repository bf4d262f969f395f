/*
 * Holds the one explicit instantiation that the header's extern declaration refers to.
 */
#include "features/summaries/templates-editor/TemplateDraftScope.h"

#include "features/drafts/rules/DraftScopeDefinitions.h"

namespace norvale {

template class DraftScope<TemplateDraftFailure>;

}  // namespace norvale
