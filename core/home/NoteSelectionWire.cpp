/*
 * Decides whether a multi-note selection command has the right form. The action must be known,
 * then the two counters common to all six actions are checked, and the branches after that fix the
 * exact keys of each payload.
 */
#include "core/home/NoteSelectionWire.h"

#include <nlohmann/json.hpp>

#include "core/recipes/RecipeWire.h"
#include "strict-json/BridgeValues.h"

namespace norvale {

const std::set<std::string, std::less<>>& NoteSelectionWire::actions() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::set<std::string, std::less<>> set = {
      "NOTE_SELECTION_SET",   "NOTE_SELECTION_SINGLE",  "NOTE_SELECTION_RANGE",
      "NOTE_SELECTION_CLEAR", "NOTE_SELECTION_VISIBLE", "OPEN_SELECTED_CHAT"};
  return set;
}

bool NoteSelectionWire::command(std::string_view action, const nlohmann::json& payload) {
  if (!actions().contains(action)) return false;
  const auto at = [&](std::string_view key) { return member(payload, key); };
  if (!RecipeWire::number(at("epoch"), 1) || !RecipeWire::number(at("revision"), 1)) return false;
  if (action == "NOTE_SELECTION_SET" || action == "NOTE_SELECTION_SINGLE") {
    return keys(payload, {"epoch", "revision", "token", "selected"}) &&
           RecipeWire::uuid(at("token")) && RecipeWire::boolean(at("selected"));
  }
  if (action == "NOTE_SELECTION_RANGE") {
    return keys(payload, {"epoch", "revision", "anchorToken", "token"}) &&
           RecipeWire::uuid(at("anchorToken")) && RecipeWire::uuid(at("token"));
  }
  if (action == "NOTE_SELECTION_VISIBLE") {
    return keys(payload, {"epoch", "revision", "selected"}) && RecipeWire::boolean(at("selected"));
  }
  // NOTE_SELECTION_CLEAR and OPEN_SELECTED_CHAT end here, as they carry only the counters. An
  // action added to the set without a branch of its own would get this rule too.
  return keys(payload, {"epoch", "revision"});
}

}  // namespace norvale
