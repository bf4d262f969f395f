#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace norvale {

// The recipe editor page's address: "norvale-jp-recipe-editor://app/" with
// no port, user, query or fragment, whose path is "/index.html", or, for a
// resource load, also "/recipe-editor.css". Pure; any thread.
inline constexpr std::string_view kRecipeEditorScheme = "norvale-jp-recipe-editor";
inline constexpr std::string_view kRecipeEditorIndexURL =
    "norvale-jp-recipe-editor://app/index.html";
bool recipeEditorURL(const std::optional<std::string_view>& url, bool resource);

// Returns normally when `state` may be pushed into the recipe editor page:
// exactly its 27 keys, each value within its rules, the parts agreeing with
// each other (no offer to save without fields or while an operation is in
// flight, a delete confirmation for the recipe and version shown, ...) and
// at most 256 KiB of canonical JSON. Throws BridgeFailure(badFrame), or
// what the fields reader and the JSON writer throw. Pure; any thread.
void validateRecipeEditorState(const nlohmann::json& state);

}  // namespace norvale
