/*
 * Judges by form alone the JSON of the note trash and restore panel. `command` looks the action up
 * first, then gives the payload to the payload type for that action and reports only whether it
 * could be read. `state` goes from the slot's key set to its single fields to the rules between
 * fields, and leaves at the first failure. The action sets and the phase set are built once, on
 * first use.
 */
#include "features/home/rules/NoteTrashWire.h"

#include <nlohmann/json.hpp>

#include "base/bridge/ShellPayload.h"
#include "base/json/BridgeValues.h"

namespace norvale {

const std::set<std::string, std::less<>>& NoteTrashWire::opening() {
  static const std::set<std::string, std::less<>> set = {"TRASH_SELECTED_NOTES", "RESTORE_NOTE"};
  return set;
}

const std::set<std::string, std::less<>>& NoteTrashWire::actions() {
  static const std::set<std::string, std::less<>> set = {
      "TRASH_SELECTED_NOTES", "RESTORE_NOTE",         "NOTE_TRASH_CLOSE",
      "NOTE_TRASH_RETRY",     "NOTE_TRASH_RECONCILE", "NOTE_TRASH_ABANDON"};
  return set;
}

bool NoteTrashWire::command(std::string_view action, const nlohmann::json& payload) {
  if (!actions().contains(action)) return false;
  if (action == "RESTORE_NOTE") return IDPayload::read(payload).has_value();
  // The opening command names the selection's epoch and revision, the panel
  // commands the panel's own; the form is the same.
  return EpochRevisionPayload::read(payload).has_value();
}

bool NoteTrashWire::state(const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) return true;
  const nlohmann::json& slot = *value;
  // Has to run first: operation and phase are dereferenced below without a null test, which relies
  // on every key being present.
  if (!keys(slot,
            {"epoch", "revision", "operation", "phase", "count", "completed", "total", "message"}))
    return false;
  if (!BridgeValues::number(member(slot, "epoch"), 1) ||
      !BridgeValues::number(member(slot, "revision"), 1))
    return false;
  const nlohmann::json& operation = *member(slot, "operation");
  if (operation != "TRASH" && operation != "RESTORE") return false;
  const nlohmann::json& phase = *member(slot, "phase");
  // `get_ref` throws on a value that is not a string, so the type is tested before the phase is
  // looked up.
  if (!phase.is_string()) return false;
  static const std::set<std::string, std::less<>> phases = {"LOADING", "SAVING", "UNKNOWN",
                                                            "REFRESH", "ERROR",  "DONE"};
  if (!phases.contains(phase.get_ref<const std::string&>())) return false;
  const auto count = integer(member(slot, "count"), 1, 1000);
  const auto total = integer(member(slot, "total"), 0, kMaxSafeInteger);
  const auto completed = integer(member(slot, "completed"), 0, kMaxSafeInteger);
  // With a count of 3, total must be 3 and completed 0 to 3; DONE then needs completed to be 3 as
  // well.
  if (!count || !total || !completed || *total != *count || *completed > *count) return false;
  if (!BridgeValues::text(member(slot, "message"), 1000, true)) return false;
  if (phase == "DONE" && *completed != *count) return false;
  if (operation == "RESTORE" && *count != 1) return false;
  return true;
}

}  // namespace norvale
