#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the folder navigation tree and its popup. So far: the
// action set and the payload rules of the "FOLDER_NAV_" commands.
//
// Pure functions over values parsed by StrictJSON::parse; none throws or
// keeps state. Callable from any thread.
class FolderNavigationWire {
 public:
  FolderNavigationWire() = delete;

  // The nine "FOLDER_NAV_" actions.
  static const std::set<std::string, std::less<>>& actions();

  // True when `action` is in actions() and `payload` carries exactly
  // "navigationEpoch", "projectionRevision" and the action's own keys, each
  // of its type. Whether the tokens are current is the coordinator's check.
  static bool command(std::string_view action, const nlohmann::json& payload);
};

}  // namespace norvale
