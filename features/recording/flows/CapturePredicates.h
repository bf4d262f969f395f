#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace norvale {

// What the capture tests read of the recording flow.
struct AudioFlowFacts {
  bool valid = false;
  bool pendingCaptureControl = false;  // a capture control request is pending
  nlohmann::json snapshot;             // the flow's snapshot ("captureState", "active")
  std::string visibleCaptureState;
  nlohmann::json recordingSnapshot;  // "canEnd"
};

// Three questions about the capture that mean different things and are kept
// apart on purpose. None means no recording flow. Pure.

// The capture must be ended before the user may leave the note, sign out or
// quit.
bool audioCaptureRequiresEnd(const std::optional<AudioFlowFacts>& flow);
// A renderer failure keeps the recording flow (and drops only its panel).
bool captureActiveForRendererFailure(const std::optional<AudioFlowFacts>& flow);
// The recording may be stopped from native controls (menu item, fallback
// button).
bool nativeRecordingCanStop(const std::optional<AudioFlowFacts>& flow);

}  // namespace norvale
