/*
 * Checks a recovery command by its action: the connection retry carries only an epoch, the other
 * actions also need an operation id, and both routes end in the same epoch check.
 */
#include "core/notes/NoteRecoveryWire.h"

#include <nlohmann/json.hpp>

#include "core/recipes/RecipeWire.h"
#include "strict-json/BridgeValues.h"

namespace norvale {

const std::set<std::string, std::less<>>& NoteRecoveryWire::actions() {
  // The transparent std::less<> lets contains() take a string_view without building a std::string.
  static const std::set<std::string, std::less<>> set = {
      "RETRY_CONNECTION", "RETRY_NOTE_SAVE", "LOAD_LATEST_NOTE", "RETRY_NOTE_INPUT_RELEASE"};
  return set;
}

bool NoteRecoveryWire::command(std::string_view action, const nlohmann::json& payload) {
  if (action == "RETRY_CONNECTION") {
    if (!keys(payload, {"epoch"})) return false;
  } else if (actions().contains(action)) {
    if (!keys(payload, {"operation", "epoch"}) || !RecipeWire::uuid(member(payload, "operation"))) {
      return false;
    }
  } else {
    return false;
  }
  // The lower bound is 1, so epoch 0 is refused.
  return RecipeWire::number(member(payload, "epoch"), 1);
}

}  // namespace norvale
