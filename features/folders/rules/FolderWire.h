#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the folders pane of the shell page: its action sets, the
// payload rule of its commands (each command's read, FolderCommands.h), the
// check of the folder slot the shell state carries, and the bounded text
// check every folder wire shares.
//
// Pure functions over values parsed by StrictJSON::parse; none throws or
// keeps state. Callable from any thread.
class FolderWire {
 public:
  FolderWire() = delete;

  // The 36 actions of the folders pane: its 21 own actions,
  // FolderHierarchyWire::actions() and FolderDeletionWire::actions().
  static const std::set<std::string, std::less<>>& actions();
  // "OPEN_FOLDER", "RENAME_FOLDER", "ADD_FOLDER_NOTES": the actions whose
  // payload may carry a "navigationToken".
  static const std::set<std::string, std::less<>>& navigationActions();

  // True when `payload` reads as `action`'s payload struct; false for any
  // action outside actions().
  static bool command(std::string_view action, const nlohmann::json& payload);

  // True when `slot` is a folder slot of the shell state ("folderState"):
  // exact keys, bounded values, and its optional deletion, hierarchy, notes
  // paging and chat sub-states consistent with the rest. A slot it refuses
  // must never reach the page.
  static bool state(const nlohmann::json& slot);
  // True when `value` is a chat slot: {"token", "revision", "height",
  // "mode"}.
  static bool chatSlot(const nlohmann::json& value);
};

}  // namespace norvale
