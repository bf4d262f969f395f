#pragma once

#include <exception>
#include <string>

namespace norvale {

// The server answered a WebSocket opening request with something other than
// "101 Switching Protocols" (an error status or a redirect, which is never
// followed). Kept apart from TransportError: the connection worked, the
// server refused the stream, so the caller re-reads the session before it
// tries again rather than treating it as a network failure.
class WebSocketUpgradeRefused : public std::exception {
 public:
  explicit WebSocketUpgradeRefused(int status)
      : status_(status), what_("WebSocket upgrade refused with status " + std::to_string(status)) {}

  // The HTTP status of the refusal (0 when none was read).
  int status() const { return status_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int status_;
  std::string what_;
};

}  // namespace norvale
