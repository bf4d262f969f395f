#pragma once

#include <nlohmann/json_fwd.hpp>

namespace norvale {

// The check of the template editor's four members of the recording panel
// state ("templateEditor", "templateOperation", "templateDeleteConfirmation",
// "templateDraftInventory"), each alone and against each other, so the page
// never receives hidden fields without a reason it can show, or an
// operation or confirmation for another editor. Takes the whole panel state
// and looks only at those members; throws BridgeFailure(badFrame), or
// TemplateDraftFailure when a fields object is refused. Pure; any thread.
void validateTemplateEditingProjection(const nlohmann::json& state);

}  // namespace norvale
