#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// What one control of a running capture session asks the service for. The
// page's command and the service's control body carry the upper-case names
// (`wireName`); inside the flow the action is this type.
enum class CaptureControlAction { pause, resume, end };

// "PAUSE", "RESUME" or "END".
std::string_view wireName(CaptureControlAction action);
// The action of one of those names, spelt exactly; none for any other text.
std::optional<CaptureControlAction> captureControlActionFromWire(std::string_view name);

}  // namespace norvale
