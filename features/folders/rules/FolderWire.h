#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the folders pane of the shell page. So far: its action
// sets, the payload rules of its commands (deferring to the hierarchy and
// deletion wires for theirs) and the bounded text check every folder wire
// shares.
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

  // True when `payload` is acceptable for `action`; false for any action
  // outside actions().
  static bool command(std::string_view action, const nlohmann::json& payload);

  // A string of at most `maximum` Unicode scalars and at most 4 x `maximum`
  // UTF-8 bytes with no U+0000; the empty string passes. `value` may be null
  // for an absent value.
  static bool text(const nlohmann::json* value, std::int64_t maximum);
};

}  // namespace norvale
