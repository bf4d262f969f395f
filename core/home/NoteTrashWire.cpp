/*
 * Checks the form of the commands that open and drive the note trash panel. There are two payload
 * shapes: RESTORE_NOTE names one note by id, and the other four actions carry an epoch and a
 * revision.
 */
#include "core/home/NoteTrashWire.h"

#include <nlohmann/json.hpp>

#include "core/recipes/RecipeWire.h"
#include "strict-json/BridgeValues.h"

namespace norvale {

const std::set<std::string, std::less<>>& NoteTrashWire::opening() {
  static const std::set<std::string, std::less<>> set = {"TRASH_SELECTED_NOTES", "RESTORE_NOTE"};
  return set;
}

const std::set<std::string, std::less<>>& NoteTrashWire::actions() {
  // The opening actions are written out again here, so a new one must be added to both sets, or
  // command() refuses it.
  static const std::set<std::string, std::less<>> set = {"TRASH_SELECTED_NOTES", "RESTORE_NOTE",
                                                         "NOTE_TRASH_CLOSE", "NOTE_TRASH_RETRY",
                                                         "NOTE_TRASH_RECONCILE"};
  return set;
}

bool NoteTrashWire::command(std::string_view action, const nlohmann::json& payload) {
  if (!actions().contains(action)) return false;
  // This branch comes before the counter checks because its payload has no counters.
  if (action == "RESTORE_NOTE") {
    return keys(payload, {"id"}) && RecipeWire::uuid(member(payload, "id"));
  }
  // The opening command names the selection's epoch and revision, the panel
  // commands the panel's own; the form is the same.
  return keys(payload, {"epoch", "revision"}) && RecipeWire::number(member(payload, "epoch"), 1) &&
         RecipeWire::number(member(payload, "revision"), 1);
}

}  // namespace norvale
