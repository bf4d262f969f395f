#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the folder hierarchy features of the folders pane (child
// folders, settings, moves, breadcrumbs). So far: the action set and the
// payload rules of its commands.
//
// Pure functions over values parsed by StrictJSON::parse; none throws or
// keeps state. Callable from any thread.
class FolderHierarchyWire {
 public:
  FolderHierarchyWire() = delete;

  // The eleven hierarchy actions.
  static const std::set<std::string, std::less<>>& actions();

  // No answer when `action` is not one of actions(); otherwise whether
  // `payload` reads as the action's payload struct.
  static std::optional<bool> command(std::string_view action, const nlohmann::json& payload);

  // True when the folder slot `slot` carries a "hierarchy" sub-state that is
  // well formed and consistent with the rest of the slot.
  static bool state(const nlohmann::json& slot);
  // True when `item` is a folder row with its "hierarchy" part.
  static bool item(const nlohmann::json& item);
};

}  // namespace norvale
