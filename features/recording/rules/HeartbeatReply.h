#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// What the service's reply to one lease heartbeat says. Pure; any thread.
class HeartbeatReply {
 public:
  enum class Outcome {
    // CONTINUE for this request: the lease is renewed.
    renewed,
    // The lease ended. Local-only retention may go on only when the service
    // said STOP and its own clock is past the lease's expiry: the audio
    // then stays on the device for a later upload.
    endedLocalOnlyAllowed,
    // The lease ended for any other reason (another request's reply, an
    // unknown action, a STOP before the expiry or instants that cannot be
    // read): nothing more goes on under it.
    ended,
  };

  HeartbeatReply() = delete;

  // The outcome of `reply` to the heartbeat sent with `requestID`.
  static Outcome classify(const nlohmann::json& reply, const std::string& requestID);
  // An ISO 8601 instant with or without fractional seconds, in UTC ("Z") or
  // with a numeric offset, in seconds since 1970; nothing else is read.
  static std::optional<double> instant(const std::string& text);
};

}  // namespace norvale
