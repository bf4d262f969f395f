#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

// The recording panel's wire rules of transcript correction: the payloads of
// the five correction commands the page sends and the "transcriptAuthoring"
// slot of the state sent to it. Shapes and bounds only; whether an edit
// makes sense is the correction coordinator's decision. Pure; any thread.

namespace norvale {

// "TRANSCRIPT_EDIT_BEGIN", "_SAVE", "_CANCEL", "_RECONCILE", "_REFRESH" with
// exactly their payload keys and bounded values; false for anything else.
bool validTranscriptAuthoringCommand(std::string_view action, const nlohmann::json& payload);

// Returns normally when the state has no "transcriptAuthoring" slot or the
// slot obeys its rules; throws BridgeFailure(badFrame) otherwise.
void validateTranscriptAuthoringProjection(const nlohmann::json& state);

}  // namespace norvale
