/*
 * Fills a table with one check per shell slot, each passing its arguments to a feature's validator
 * and returning the result unchanged. The lambdas capture nothing, so the table can be copied and
 * kept with no lifetime to watch. Checks that take a pointer can tell an absent slot (null
 * pointer) from a JSON null; those that take a reference need a value to be there.
 */
#include "app/composition/BoundShellSlotWires.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/folders/files/FolderFilesWire.h"
#include "features/folders/navigation/FolderNavigationWire.h"
#include "features/folders/navigation/NoteFolderWire.h"
#include "features/folders/rules/FolderWire.h"
#include "features/home/rules/NoteSelectionWire.h"
#include "features/home/rules/NoteTrashWire.h"
#include "features/local-backend/rules/LocalBackendWire.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/recipes/rules/RecipeWire.h"

namespace norvale {

ShellSlotWires boundShellSlotWires() {
  ShellSlotWires wires;
  wires.localBackendProjection = [](const nlohmann::json& value) {
    return LocalBackendWire::projection(value);
  };
  wires.connection = [](const nlohmann::json& value) {
    return NoteRecoveryWire::connection(value);
  };
  wires.recovery = [](const nlohmann::json& value) { return NoteRecoveryWire::recovery(value); };
  wires.noticeClearance = [](bool note, bool ready, const nlohmann::json& recovery,
                             const nlohmann::json& connection) {
    return NoteRecoveryWire::noticeClearance(note, ready, recovery, connection);
  };
  wires.folderState = [](const nlohmann::json& value) { return FolderWire::state(value); };
  wires.folderFiles = [](const nlohmann::json* value) { return FolderFilesWire::state(value); };
  wires.folderChatSlot = [](const nlohmann::json& value) { return FolderWire::chatSlot(value); };
  wires.recipeState = [](const nlohmann::json& value) { return RecipeWire::state(value); };
  // The validator takes a pointer, so the address of the caller's value is passed; it is valid
  // only during this call.
  wires.recipeUUID = [](const nlohmann::json& value) { return BridgeValues::uuid(&value); };
  wires.noteTrash = [](const nlohmann::json* value) { return NoteTrashWire::state(value); };
  // The selection is checked together with the shell's row ids, whereas the head check below
  // learns only whether any row is selected.
  wires.noteSelection = [](const nlohmann::json& value, const ShellRowIDs& rowIDs) {
    return NoteSelectionWire::state(value, rowIDs);
  };
  wires.noteSelectionHead = [](const nlohmann::json& value, bool anyRowSelected) {
    return NoteSelectionWire::head(value, anyRowSelected);
  };
  // The pointer is passed on untested, so the validator itself decides about absence: a null
  // pointer and a JSON null both pass, while an empty object is refused.
  wires.noteFolder = [](const nlohmann::json* value) { return NoteFolderWire::state(value); };
  wires.folderNavigation = [](const nlohmann::json* value, bool shellActive,
                              std::int64_t contextEpoch, const std::string* screen,
                              const nlohmann::json* folderState) {
    // A null `screen` becomes nullopt, while a pointer to "FOLDERS" becomes an optional holding a
    // copy of that text; an empty string would still count as set. The explicit optional gives
    // both branches of the conditional one type, without which it would not compile.
    return FolderNavigationWire::state(value, shellActive, contextEpoch,
                                       screen ? std::optional<std::string>(*screen) : std::nullopt,
                                       folderState);
  };
  return wires;
}

}  // namespace norvale
