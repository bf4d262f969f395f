#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace norvale {

// A FLOW_CONTROL payload as read: the credit that replaces the previous
// one and the connection's announced features. Its replay floors stay raw
// JSON for RelayReplayFloors::adopt, which applies them element by element.
struct FlowControlEvent {
  std::int64_t creditFrames = 0;
  std::optional<nlohmann::json> relayReplayFloors;
  std::optional<bool> continuousLeaseRenewal;  // absent or not a boolean: unchanged
  bool relayInputEnd = false;

  // "credit_frames" missing, not an integer or outside 0 ... 100 throws
  // AudioCaptureFailure(invalidState).
  static FlowControlEvent read(const nlohmann::json& payload);
};

}  // namespace norvale
