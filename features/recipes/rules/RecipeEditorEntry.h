#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace norvale {

// True when `action` is one of the shell commands that open the recipe
// editor ("NEW_RECIPE", "RECOVER_RECIPE_DRAFT", "EDIT_RECIPE",
// "COPY_RECIPE") and `payload` carries exactly that entry's keys with valid
// values. Pure; callable from any thread.
bool validRecipeEditorEntry(std::string_view action, const nlohmann::json& payload);

}  // namespace norvale
