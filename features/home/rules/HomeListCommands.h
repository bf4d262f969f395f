#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/bridge/HomeListView.h"

namespace norvale {

// The payloads of the home list's shell commands, each read whole by its
// `read` (the rule the bridge admits it by). Plain values; any thread.

// {"view"}: the list to show, by its wire name.
struct ListViewPayload {
  HomeListView view;

  static std::optional<ListViewPayload> read(const nlohmann::json& payload);
};

// {"sidebar", "obscured"}: where the home chat lies in the window, as the
// page laid it out.
struct ChatLayoutPayload {
  bool sidebar;
  bool obscured;

  static std::optional<ChatLayoutPayload> read(const nlohmann::json& payload);
};

}  // namespace norvale
