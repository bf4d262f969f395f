#pragma once

#include <nlohmann/json_fwd.hpp>

// The recording panel's wire rules of transcript playback: the payload of
// "PLAY_TRANSCRIPT" and the "transcriptPlayback" slot of the state sent to
// the page. Pure; any thread.

namespace norvale {

// The payload is a selection the selection parse accepts. Never throws.
bool validPlayTranscriptCommand(const nlohmann::json& payload);

// Returns normally when the state has no "transcriptPlayback" slot or the
// slot obeys its shape and phase rules; throws BridgeFailure(badFrame).
void validateTranscriptPlaybackProjection(const nlohmann::json& state);

}  // namespace norvale
