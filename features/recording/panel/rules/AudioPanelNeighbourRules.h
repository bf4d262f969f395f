#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "features/recording/transcripts/TranscriptAuthoringRules.h"
#include "features/recording/transcripts/TranscriptPlaybackRules.h"

// The recording panel's rules for the commands and state slots of the
// summary template editor, which is not part of the application yet, so
// nothing may carry its commands or slots: every such command is refused and
// a state holding one of its slots fails. It replaces its pair of rules when
// it arrives; transcript correction and playback bring theirs from their own
// folder. Pure; any thread.

namespace norvale {

// Any action outside the panel's own table.
bool validTemplateEditorCommand(std::string_view action, const nlohmann::json& payload);

// Takes the whole panel state and checks only its own keys, returning
// normally when they are absent; throws BridgeFailure(badFrame).
// "templateEditor", "templateDeleteConfirmation", "templateDraftInventory",
// "templateOperation".
void validateTemplateEditingProjection(const nlohmann::json& state);

}  // namespace norvale
