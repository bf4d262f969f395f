#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the note trash and restore panel. So far: its action sets
// and the payload rules of its commands.
//
// Pure functions over values parsed by StrictJSON::parse; none throws or
// keeps state. Callable from any thread.
class NoteTrashWire {
 public:
  NoteTrashWire() = delete;

  // The actions that open the panel: "TRASH_SELECTED_NOTES", "RESTORE_NOTE".
  static const std::set<std::string, std::less<>>& opening();
  // opening() plus "NOTE_TRASH_CLOSE", "NOTE_TRASH_RETRY",
  // "NOTE_TRASH_RECONCILE".
  static const std::set<std::string, std::less<>>& actions();

  // True when `payload` fits `action`'s rules; false outside actions().
  static bool command(std::string_view action, const nlohmann::json& payload);
};

}  // namespace norvale
