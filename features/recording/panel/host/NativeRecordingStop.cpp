/*
 * Checks the flow, its visible state and its "canEnd" in that order; every refusal returns before
 * handle() is reached.
 */
#include "features/recording/panel/host/NativeRecordingStop.h"

#include <nlohmann/json.hpp>

#include "base/bridge/AudioCommand.h"
#include "features/recording/panel/host/AudioPanelFlow.h"

namespace norvale {

bool stopRecordingFromNativeUI(AudioPanelFlow* flow) {
  if (!flow) return false;
  const std::string state = flow->visibleCaptureState();
  if (state != "RECORDING" && state != "NETWORK_WAIT" && state != "PAUSED") return false;
  const nlohmann::json controls = flow->recordingSnapshot();
  // A snapshot that is no object yields end(), so it is refused like a missing key.
  const auto canEnd = controls.is_object() ? controls.find("canEnd") : controls.end();
  // The type is tested first because get<bool>() throws on a number or null.
  if (canEnd == controls.end() || !canEnd->is_boolean() || !canEnd->get<bool>()) return false;
  flow->handle(
      AudioCommand{flow->epoch(), "END", nlohmann::json::object()}, std::nullopt,
      [] { return true; }, true);
  return true;
}

}  // namespace norvale
