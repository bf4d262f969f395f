/*
 * Builds service paths by joining a fixed head, an id and a fixed tail. Each builder goes through
 * one helper that asks usableID first, so an id that fails yields nullopt and no partial path. The
 * id goes in as given, with no percent-encoding.
 */
#include "features/recording/rules/CapturePath.h"

namespace norvale {

namespace {

std::optional<std::string> join(std::string_view head, std::string_view id, std::string_view tail) {
  if (!CapturePath::usableID(id)) return std::nullopt;
  std::string path(head);
  path += id;
  path += tail;
  return path;
}

}  // namespace

// The four characters are refused singly, while dots are refused as a pair: "m.1" passes and
// "a..b" does not. Other characters, a space for one, pass unchanged into the path.
bool CapturePath::usableID(std::string_view id) {
  if (id.empty()) return false;
  if (id.find_first_of("/?#%") != std::string_view::npos) return false;
  return id.find("..") == std::string_view::npos;
}

std::optional<std::string> CapturePath::meeting(std::string_view meetingID) {
  return join("/v1/meetings/", meetingID, "");
}

std::optional<std::string> CapturePath::audioReadiness(std::string_view meetingID) {
  return join("/v1/meetings/", meetingID, "/audio-readiness");
}

std::optional<std::string> CapturePath::audioPolicy(std::string_view meetingID) {
  return join("/v1/meetings/", meetingID, "/audio-policy");
}

std::optional<std::string> CapturePath::captureSessions(std::string_view meetingID) {
  return join("/v1/meetings/", meetingID, "/capture-sessions");
}

std::optional<std::string> CapturePath::session(std::string_view sessionID) {
  return join("/v1/capture-sessions/", sessionID, "");
}

std::optional<std::string> CapturePath::control(std::string_view sessionID) {
  return join("/v1/capture-sessions/", sessionID, "/control");
}

std::optional<std::string> CapturePath::heartbeat(std::string_view sessionID) {
  return join("/v1/capture-sessions/", sessionID, "/heartbeat");
}

}  // namespace norvale
