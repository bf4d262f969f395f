#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "features/recording/spool/SpoolRetentionAuthorization.h"

namespace norvale {

// The retention authorization a recording's capture-session record gives:
// for an active session (state "ACTIVE") the audio may stay until the lease
// expiry plus seven days, for an ended one ("ENDED", "ENDED_ABNORMAL", with
// `finalized`) until "retention_until". The record must name exactly
// `sessionID` and `meetingID`. `sent` is the trusted-clock time taken just
// before the request whose reply `session` is. Throws
// AudioCaptureFailure(invalidState) for anything else. Stateless.
class CaptureSessionSpoolAuthorization {
 public:
  static constexpr double activeRetentionSpan = 604800;

  CaptureSessionSpoolAuthorization() = delete;

  static SpoolRetentionAuthorization make(const nlohmann::json& session,
                                          const std::string& sessionID,
                                          const std::string& meetingID, double sent,
                                          bool finalized);
};

}  // namespace norvale
