#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the panel that adds selected notes to a folder: its action
// sets, the payload rules of its commands and the shape of its state slot.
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

  // True when `value` is absent (null pointer), JSON null, or a panel slot
  // of exactly its eleven keys whose counts agree and whose folder choices
  // carry distinct lower-case UUID tokens.
  static bool state(const nlohmann::json* value);
};

}  // namespace norvale
