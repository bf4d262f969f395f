#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the multi-note selection of the home, search and folder
// lists. So far: its action set and the payload rules of its commands.
//
// Pure functions over values parsed by StrictJSON::parse; none throws or
// keeps state. Callable from any thread.
class NoteSelectionWire {
 public:
  NoteSelectionWire() = delete;

  // "NOTE_SELECTION_SET", "NOTE_SELECTION_SINGLE", "NOTE_SELECTION_RANGE",
  // "NOTE_SELECTION_CLEAR", "NOTE_SELECTION_VISIBLE", "OPEN_SELECTED_CHAT".
  static const std::set<std::string, std::less<>>& actions();

  // True when `payload` fits `action`'s rules; says nothing about whether
  // its tokens and counters are current. False outside actions().
  static bool command(std::string_view action, const nlohmann::json& payload);
};

}  // namespace norvale
