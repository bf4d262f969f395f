#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the panel that adds selected notes to a folder. So far:
// its action sets and the payload rules of its commands.
//
// Pure functions over values parsed by StrictJSON::parse; none throws or
// keeps state. Callable from any thread.
class NoteFolderWire {
 public:
  NoteFolderWire() = delete;

  // The actions that open the panel: "ADD_SELECTED_TO_FOLDER",
  // "CREATE_SELECTED_FOLDER".
  static const std::set<std::string, std::less<>>& opening();
  // opening() plus the seven panel commands.
  static const std::set<std::string, std::less<>>& actions();

  // True when `action` is in actions() and `payload` obeys its row.
  static bool command(std::string_view action, const nlohmann::json& payload);
};

}  // namespace norvale
