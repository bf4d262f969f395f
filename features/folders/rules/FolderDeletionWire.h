#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the folder deletion dialog. So far: its action set and the
// payload rules of its commands.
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
  // `payload` is acceptable.
  static std::optional<bool> command(std::string_view action, const nlohmann::json& payload);
};

}  // namespace norvale
