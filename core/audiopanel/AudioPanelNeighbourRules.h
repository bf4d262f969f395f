#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

// The recording panel's rules for the commands and state slots of transcript
// correction, transcript playback and the summary template editor. Those
// features are not part of the application yet, so nothing may carry their
// commands or slots: every such command is refused and a state holding one
// of their slots fails. Each feature replaces its pair of rules when it
// arrives. Pure; any thread.

namespace norvale {

// "TRANSCRIPT_EDIT_BEGIN", "_SAVE", "_CANCEL", "_RECONCILE", "_REFRESH".
bool validTranscriptAuthoringCommand(std::string_view action, const nlohmann::json& payload);
// "PLAY_TRANSCRIPT".
bool validPlayTranscriptCommand(const nlohmann::json& payload);
// Any action outside the panel's own table.
bool validTemplateEditorCommand(std::string_view action, const nlohmann::json& payload);

// Each takes the whole panel state and checks only its own keys, returning
// normally when they are absent; throws BridgeFailure(badFrame).
void validateTranscriptAuthoringProjection(const nlohmann::json& state);
void validateTranscriptPlaybackProjection(const nlohmann::json& state);
// "templateEditor", "templateDeleteConfirmation", "templateDraftInventory",
// "templateOperation".
void validateTemplateEditingProjection(const nlohmann::json& state);

}  // namespace norvale
