#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace norvale {

// True when `payload` names an editor and a draft ("editingGeneration",
// "clientDraftId", lower-case UUID text) and carries exactly the keys of
// one of the fifteen recipe editor page actions with valid values; false
// for any other action. Pure; any thread.
bool validRecipeEditorCommand(std::string_view action, const nlohmann::json& payload);

}  // namespace norvale
