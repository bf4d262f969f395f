#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioSource.h"

namespace norvale {

// A START command's payload, admitted once where the command arrives: one or
// two distinct sources in the command's order and a retention policy. The
// start works on this value and never reads the payload again.
struct CaptureStartRequest {
  std::vector<AudioSource> sources;
  std::string policy;  // "RETAIN" or "DISCARD"

  // Nothing unless `payload` is an object whose "sources" is an array of one
  // or two distinct source names and whose "policy" is one of the two.
  static std::optional<CaptureStartRequest> admit(const nlohmann::json& payload);

  // The sources as the capture-session request carries them.
  nlohmann::json sourcesWire() const;

  bool operator==(const CaptureStartRequest&) const = default;
};

}  // namespace norvale
