#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the folder navigation tree and its popup: the action set and
// the payload rules of the "FOLDER_NAV_" commands, and the shape of the
// "folderNavigationState" slot checked against the rest of the shell state.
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

  // True when `value` is absent (null pointer), JSON null, or a slot whose
  // pages, rows, branches, popup and focus request are well formed, whose row
  // tokens are unique across the slot, and which agrees with the shell state:
  // its `contextEpoch`, whether it is `shellActive`, its `screen` and the
  // folders screen's slot `folderState` (null pointer: absent). The back and
  // children openers need an open folder whose path is known; the children
  // opener, a top-level one. An inactive slot must be the resting one.
  static bool state(const nlohmann::json* value, bool shellActive, std::int64_t contextEpoch,
                    const std::optional<std::string>& screen, const nlohmann::json* folderState);
};

}  // namespace norvale
