/*
 * Reads a FLOW_CONTROL payload, treating the credit as mandatory and the feature fields as
 * optional. A bad credit throws before an event is built, while a badly typed optional flag is
 * ignored.
 */
#include "features/recording/stream/FlowControlEvent.h"

#include "base/json/BridgeValues.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

FlowControlEvent FlowControlEvent::read(const nlohmann::json& payload) {
  // Zero is a valid credit, distinct from a missing one, which gives an empty optional and throws.
  const std::optional<std::int64_t> credit = integer(member(payload, "credit_frames"), 0, 100);
  if (!credit) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  FlowControlEvent event;
  event.creditFrames = *credit;
  if (const nlohmann::json* floors = member(payload, "relay_replay_floors")) {
    event.relayReplayFloors = *floors;
  }
  if (const nlohmann::json* renewal = member(payload, "continuous_lease_renewal");
      renewal && renewal->is_boolean()) {
    event.continuousLeaseRenewal = renewal->get<bool>();
  }
  const nlohmann::json* inputEnd = member(payload, "relay_input_end");
  // Unlike the renewal flag, this has no "unchanged" state: absent, non-boolean and false all read
  // as false.
  event.relayInputEnd = inputEnd && inputEnd->is_boolean() && inputEnd->get<bool>();
  return event;
}

}  // namespace norvale
