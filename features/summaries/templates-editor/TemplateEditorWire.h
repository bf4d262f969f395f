#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace norvale {

// The summary template editor's commands on the recording panel's bridge:
// which twelve actions exist and the exact payload each carries. The panel's
// admission refuses a command these rules reject, and the editing service
// checks again before routing. Pure; any thread.

// Lower-case canonical UUID text; an absent value is refused.
bool draftUUID(const nlohmann::json* value);
// The JSON value true or false, never a number; an absent value is refused.
bool draftBool(const nlohmann::json* value);

// "NEW_TEMPLATE", "EDIT_TEMPLATE", "COPY_TEMPLATE", "RECOVER_TEMPLATE_DRAFT":
// they open an editor, the other eight address the open one.
bool isTemplateOpeningAction(std::string_view action);

// True when `action` is one of the twelve and `payload` has exactly its keys
// with their value rules.
bool validTemplateEditorCommand(std::string_view action, const nlohmann::json& payload);

}  // namespace norvale
