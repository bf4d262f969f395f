#pragma once

#include <nlohmann/json_fwd.hpp>

namespace norvale {

// The gate between the recording coordinator's panel state and the page:
// the 27 required keys with their types and bounds, any of the 15 optional
// slots well formed, rows within their counts (5000 transcript rows, 100
// models, 1000 assets, 100 recoveries with distinct ids), and the selected
// model, playing asset and candidate consistent with them. Returns normally
// or throws BridgeFailure(badFrame) (or what the template, transcript or
// catalogue rules throw), never saying which rule failed. Pure; any thread.
void validateAudioPanelState(const nlohmann::json& state);

}  // namespace norvale
