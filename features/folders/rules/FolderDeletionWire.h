#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the folder deletion dialog: its action set, the payload
// rules of its commands and the check of the deletion sub-state.
//
// Pure functions over values parsed by StrictJSON::parse; none throws or
// keeps state. Callable from any thread.
class FolderDeletionWire {
 public:
  FolderDeletionWire() = delete;

  // "OPEN_FOLDER_DELETE", "FOLDER_DELETE_PREVIEW", "FOLDER_DELETE_CONFIRM",
  // "FOLDER_DELETE_CANCEL".
  static const std::set<std::string, std::less<>>& actions();

  // No answer when `action` is not one of actions(); otherwise whether
  // `payload` reads as the action's payload struct.
  static std::optional<bool> command(std::string_view action, const nlohmann::json& payload);

  // True when `deletion` is a well-formed deletion sub-state consistent with
  // the folder slot `folder` that carries it.
  static bool state(const nlohmann::json& deletion, const nlohmann::json& folder);
};

}  // namespace norvale
