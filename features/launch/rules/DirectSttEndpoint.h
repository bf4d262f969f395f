#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/files/LaunchEnvironment.h"

namespace norvale {

// Where the speech-to-text provider's streaming endpoint lives, decided once
// at start from the installation alone. The provider connections carry a
// bearer token and live audio, so the origin never comes from the service, a
// page or a reply: a production installation reads only its launch settings
// ("NorvaleDirectSttOrigin") and accepts only "wss://host[:port]"; a
// development run (the local backend or the fixture session) may instead name
// it in "NORVALE_DIRECT_STT_ORIGIN" and may use "ws://127.0.0.1:port" (the
// service double's listener). Without a usable origin the direct transport
// counts as unavailable and recordings use the relay.
//
// Both inputs are untrusted. Stateless; any thread.
class DirectSttEndpoint {
 public:
  enum class Deployment { production, development };

  DirectSttEndpoint() = delete;

  // The origin normalised ("wss://host" with a lower-case host, ":port"
  // unless it is 443 for wss), or nothing when no usable one is configured.
  static std::optional<std::string> resolve(const LaunchEnvironment& environment,
                                            const nlohmann::json& launchSettings,
                                            Deployment deployment);

  // One candidate origin under the rules above; nothing when refused.
  static std::optional<std::string> normalizedOrigin(std::string_view text, Deployment deployment);
};

}  // namespace norvale
