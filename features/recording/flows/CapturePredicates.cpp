/*
 * Answers the three capture questions from a single set of facts. They read different sources: the
 * first goes by the snapshot's own state, the other two by the visible state plus a flag that must
 * be a real JSON true.
 */
#include "features/recording/flows/CapturePredicates.h"

#include <initializer_list>
#include <string_view>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

using nlohmann::json;

bool trueValue(const json& object, const char* key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace

bool audioCaptureRequiresEnd(const std::optional<AudioFlowFacts>& flow) {
  if (!flow) return false;
  // A pending control counts even while the snapshot still says IDLE, but only in a valid flow.
  if (flow->valid && flow->pendingCaptureControl) return true;
  const json* state = member(flow->snapshot, "captureState");
  // A missing or non-text state is read as IDLE, so it does not require an end.
  const std::string_view captureState = state != nullptr && state->is_string()
                                            ? std::string_view(state->get_ref<const std::string&>())
                                            : std::string_view("IDLE");
  return oneOf(captureState, {"REQUESTING_PERMISSION", "STARTING", "RECORDING", "NETWORK_WAIT",
                              "PAUSED", "FINALIZING", "STOPPING"});
}

bool captureActiveForRendererFailure(const std::optional<AudioFlowFacts>& flow) {
  if (!flow || !trueValue(flow->snapshot, "active")) return false;
  // REQUESTING_PERMISSION and STARTING are not listed, so an active flow in them counts only with
  // a pending control.
  return oneOf(flow->visibleCaptureState,
               {"RECORDING", "NETWORK_WAIT", "PAUSED", "STOPPING", "FINALIZING"}) ||
         (flow->valid && flow->pendingCaptureControl);
}

bool nativeRecordingCanStop(const std::optional<AudioFlowFacts>& flow) {
  if (!flow) return false;
  return oneOf(flow->visibleCaptureState, {"RECORDING", "NETWORK_WAIT", "PAUSED"}) &&
         trueValue(flow->recordingSnapshot, "canEnd");
}

}  // namespace norvale
