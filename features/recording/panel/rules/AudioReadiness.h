#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// The service's verdict on recording a meeting and on keeping its audio,
// read from the meeting's audio-readiness reply. Every value that exists is
// consistent: each flag is true exactly when its reason is "READY", keeping
// audio implies recording, and a meeting that cannot record has the
// retention reason "RECORDING_UNAVAILABLE". A plain value; any thread.
class AudioReadiness {
 public:
  // Throws AudioCaptureFailure(invalidState) for a missing key, a wrong
  // type, an unknown reason or an inconsistent combination. The service's
  // flags may come as booleans or as the numbers 0 and 1.
  explicit AudioReadiness(const nlohmann::json& reply);

  bool canRecord() const { return canRecord_; }
  bool canRetain() const { return canRetain_; }
  const std::string& recordingReason() const { return recordingReason_; }
  const std::string& retentionReason() const { return retentionReason_; }
  // What the panel shows when recording is not possible; empty when it is.
  std::string message() const;

  bool operator==(const AudioReadiness&) const = default;

 private:
  bool canRecord_ = false;
  bool canRetain_ = false;
  std::string recordingReason_;
  std::string retentionReason_;
};

}  // namespace norvale
