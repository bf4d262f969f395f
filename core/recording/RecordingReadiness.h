#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// The service's verdict on recording a meeting and on keeping its audio, read
// from the meeting's audio-readiness reply (untrusted), as the recording
// coordinator keeps it. The reading refuses
// anything outside the reason lists or an inconsistent combination with
// AudioCaptureFailure(invalidState); the numbers 0 and 1 are read as booleans,
// as the service's older replies send them. A plain value.
struct RecordingReadiness {
  bool canRecord = false;
  bool canRetain = false;
  std::string recordingReason;
  std::string retentionReason;

  static RecordingReadiness fromReply(const nlohmann::json& reply);
  // The user text for the recording reason; empty for "READY".
  std::string message() const;
  bool operator==(const RecordingReadiness&) const = default;
};

}  // namespace norvale
