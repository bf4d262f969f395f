#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// The payloads of the capture choices the shell page may post, each read
// whole by its `read` (the rule the bridge admits it by). Plain values; any
// thread.

// {"policy": "DISCARD" or "RETAIN"}: what becomes of a recording's audio
// once its note is made.
struct CaptureRetentionPolicyPayload {
  std::string policy;

  static std::optional<CaptureRetentionPolicyPayload> read(const nlohmann::json& payload);
};

}  // namespace norvale
