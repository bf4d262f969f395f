#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

// The payloads of the capture choices the shell page may post, each read
// whole by its `read` (the rule the bridge admits it by). Plain values; any
// thread.

// {"source": "MIC" or "SYSTEM", "enabled"}: one capture source switched.
struct CaptureSourcePayload {
  std::string source;
  bool enabled = false;

  static std::optional<CaptureSourcePayload> read(const nlohmann::json& payload);
};

// {"sources", "policy"}: one or both of "MIC" and "SYSTEM", each once, and
// the retention policy or null for the stored one.
struct CapturePreferencesPayload {
  std::vector<std::string> sources;
  std::optional<std::string> policy;

  static std::optional<CapturePreferencesPayload> read(const nlohmann::json& payload);
};

// {"policy": "DISCARD" or "RETAIN"}: what becomes of a recording's audio
// once its note is made.
struct CaptureRetentionPolicyPayload {
  std::string policy;

  static std::optional<CaptureRetentionPolicyPayload> read(const nlohmann::json& payload);
};

}  // namespace norvale
