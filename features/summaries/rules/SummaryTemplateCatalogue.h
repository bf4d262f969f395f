#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// The eight summary-template categories, in their display order.
const std::array<std::string, 8>& summaryTemplateCategories();

// Checks the "templates" slot of the recording panel state: a catalogue page
// of at most 20 templates, the selected template and the template looked at
// in full, shaped by its "schemaVersion" (none, 2, 3 or 4). Throws
// BridgeFailure(badFrame) for anything else, without saying which rule
// failed. Pure; any thread.
void validateSummaryTemplates(const nlohmann::json& value);

}  // namespace norvale
