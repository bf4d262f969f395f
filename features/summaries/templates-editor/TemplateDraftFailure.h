#pragma once

#include "features/drafts/rules/DraftFailure.h"

namespace norvale {

struct TemplateDraftTag;
// Raised by summary template drafts; "unavailable": the template may not be
// edited by this user.
using TemplateDraftFailure = DraftFailure<TemplateDraftTag>;

}  // namespace norvale
