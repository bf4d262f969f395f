#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// The payload of the command that opens the settings view, read whole by
// `read` (the rule the bridge admits it by): {} for the preferences, or
// {"section": "calendar"}. A plain value; any thread.
struct OpenSettingsPayload {
  std::string section;

  static std::optional<OpenSettingsPayload> read(const nlohmann::json& payload);
};

}  // namespace norvale
