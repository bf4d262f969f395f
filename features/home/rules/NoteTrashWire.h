#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the note trash and restore panel: its action sets, the
// payload rules of its commands and the rules of its state slot.
//
// Pure functions over values parsed by StrictJSON::parse; none throws or
// keeps state. Callable from any thread.
class NoteTrashWire {
 public:
  NoteTrashWire() = delete;

  // The actions that open the panel: "TRASH_SELECTED_NOTES", "RESTORE_NOTE".
  static const std::set<std::string, std::less<>>& opening();
  // opening() plus "NOTE_TRASH_CLOSE", "NOTE_TRASH_RETRY",
  // "NOTE_TRASH_RECONCILE" and "NOTE_TRASH_ABANDON" (closing, after the
  // user confirmed it, a panel whose last write is still unconfirmed).
  static const std::set<std::string, std::less<>>& actions();

  // True when `payload` fits `action`'s rules; false outside actions().
  static bool command(std::string_view action, const nlohmann::json& payload);

  // True for an absent value (null pointer), JSON null, or the panel's state:
  // exactly "epoch", "revision", "operation", "phase", "count", "completed",
  // "total" and "message" with their ranges and cross rules (a restore has
  // one note; DONE has every note completed).
  static bool state(const nlohmann::json* value);
};

}  // namespace norvale
