#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The one builder of the recording's service paths. Ids come from the
// application, from service replies or from pages, so each is refused when it
// is empty or holds "/", "?", "#", "%" or "..": such an id could steer the
// request to another endpoint. A caller that gets none sends nothing.
// Stateless and pure; any thread.
class CapturePath {
 public:
  CapturePath() = delete;

  static bool usableID(std::string_view id);

  // "/v1/meetings/{id}"
  static std::optional<std::string> meeting(std::string_view meetingID);
  // "/v1/meetings/{id}/audio-readiness"
  static std::optional<std::string> audioReadiness(std::string_view meetingID);
  // "/v1/meetings/{id}/audio-policy"
  static std::optional<std::string> audioPolicy(std::string_view meetingID);
  // "/v1/meetings/{id}/capture-sessions"
  static std::optional<std::string> captureSessions(std::string_view meetingID);
  // "/v1/capture-sessions/{sid}"
  static std::optional<std::string> session(std::string_view sessionID);
  // "/v1/capture-sessions/{sid}/control"
  static std::optional<std::string> control(std::string_view sessionID);
  // "/v1/capture-sessions/{sid}/heartbeat"
  static std::optional<std::string> heartbeat(std::string_view sessionID);
};

}  // namespace norvale
