/*
 * Judges a whole shell state in one pass of numbered rules and returns false at the first that
 * fails. A rule looks up its slot, hands it to the feature's wire check, then holds it against the
 * screen, view, active flag and neighbouring slots. The helpers settle what an unset wire means
 * and how missing or null values count. Nothing is kept between calls except the row ids in the
 * caller's `listIDs`.
 */
#include "features/shell/host/ShellStateSlots.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/shell/host/ShellHostInternal.h"
#include "features/shell/host/ShellSlotWires.h"

namespace norvale {

namespace {

using json = nlohmann::json;

bool absentOrNull(const json* value) {
  return !value || value->is_null();
}

bool isString(const json& object, std::string_view key, std::string_view expected) {
  const std::string* value = stringAt(object, key);
  return value && *value == expected;
}

// An unset wire refuses whatever it is given, so a feature that is not connected cannot bring a
// value in.
bool run(const ShellSlotWires::Check& check, const json& value) {
  return check && check(value);
}

// A set wire receives the pointer as it is, so it must cope with a missing slot itself; an unset
// one lets only a missing or null slot pass.
bool runOptional(const ShellSlotWires::OptionalCheck& check, const json* value) {
  if (!check) return absentOrNull(value);
  return check(value);
}

// The text must equal the lowercase form printed from its own parse, so a folder id has one
// accepted spelling and uppercase hex digits fail.
bool canonicalUUID(const json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  auto parsed = crypto::UUID::parse(text);
  return parsed && parsed->lowercaseString() == text;
}

bool selectionScreen(const json& state) {
  const std::string* screen = stringAt(state, "screen");
  std::string name = screen ? *screen : std::string();
  return name == "LIST" || name == "SEARCH" || name == "FOLDERS";
}

// Rows without a string id are skipped, not refused: ids "a", 7 and "b" give {a, b}. Missing or
// non-array rows give an empty set, and the selection wire still decides on it.
ShellRowIDs rowIDs(const json* rows) {
  ShellRowIDs ids;
  if (!rows || !rows->is_array()) return ids;
  ids.reserve(rows->size());
  for (const auto& row : *rows)
    if (const std::string* id = row.is_object() ? stringAt(row, "id") : nullptr) ids.insert(*id);
  return ids;
}

}  // namespace

bool shellStateSlotsAccepted(const json& state, const ShellSlotWires& wires,
                             std::optional<ShellRowIDs>* listIDs,
                             std::optional<bool> listSelectionRows,
                             const std::set<std::string>* changed) {
  if (!state.is_object()) return false;
  // A slot as it stood in the state last accepted passed its checks then.
  const auto same = [changed](std::string_view slot) {
    // A null `changed` means nothing is known and all checks run; an empty set means nothing
    // changed and every skip applies.
    return changed != nullptr && !changed->contains(std::string(slot));
  };
  const auto check = [&same](std::string_view slot, const ShellSlotWires::Check& wire,
                             const json& value) { return same(slot) || run(wire, value); };
  const auto checkOptional = [&same](std::string_view slot,
                                     const ShellSlotWires::OptionalCheck& wire, const json* value) {
    return same(slot) || runOptional(wire, value);
  };
  const json* activeValue = member(state, "active");
  // Only the boolean true counts as active; a missing key, a number or a string does not.
  const bool active = activeValue && activeValue->is_boolean() && activeValue->get<bool>();
  const std::string* screen = stringAt(state, "screen");
  auto on = [&](std::string_view name) { return screen && *screen == name; };
  const json* folderState = member(state, "folderState");

  // 1-3: slots checked only by their feature's wire.
  if (const json* value = member(state, "localBackend"))
    if (!check("localBackend", wires.localBackendProjection, *value)) return false;
  // A key present with null still goes to its wire in these three rules, so null fails while the
  // wire is unset, whereas a missing key passes.
  if (const json* value = member(state, "connectionState"))
    if (!check("connectionState", wires.connection, *value)) return false;
  if (const json* value = member(state, "noteRecoveryState"))
    if (!check("noteRecoveryState", wires.recovery, *value)) return false;

  // 4: the MINE list's chat slot.
  if (const json* value = member(state, "mineChatSlot"); !absentOrNull(value)) {
    if (!check("mineChatSlot", wires.folderChatSlot, *value)) return false;
    if (!(on("LIST") && isString(state, "view", "MINE") && active)) return false;
  }

  // 5: folder documents belong to the folder the pane shows.
  const json* folderFiles = member(state, "folderFiles");
  if (!checkOptional("folderFiles", wires.folderFiles, folderFiles)) return false;
  if (folderFiles && folderFiles->is_object()) {
    if (!(on("FOLDERS") && active)) return false;
    const std::string* folderID = stringAt(*folderFiles, "folderID");
    const std::string* currentID =
        folderState && folderState->is_object() ? stringAt(*folderState, "currentID") : nullptr;
    // Two missing ids agree, one missing id does not. Once this has passed, a non-null `folderID`
    // implies a non-null `currentID`, which the next line dereferences.
    if ((folderID == nullptr) != (currentID == nullptr)) return false;
    if (folderID && *folderID != *currentID) return false;
  }

  // 6: the folder pane, only on the active folders screen and then active.
  if (on("FOLDERS") && active) {
    if (!folderState || !folderState->is_object() ||
        !check("folderState", wires.folderState, *folderState))
      return false;
    const json* paneActive = member(*folderState, "active");
    if (!paneActive || !paneActive->is_boolean() || !paneActive->get<bool>()) return false;
  } else if (!absentOrNull(folderState)) {
    // A state that leaves the folders screen or turns inactive has to drop the pane at the same
    // time, or it is refused.
    return false;
  }

  // 7: recipes, only on the active recipes screen.
  const json* recipeState = member(state, "recipeState");
  if (on("RECIPES") && active) {
    if (!recipeState || !recipeState->is_object() ||
        !check("recipeState", wires.recipeState, *recipeState))
      return false;
  } else if (!absentOrNull(recipeState)) {
    return false;
  }

  const json* noteSelection = member(state, "noteSelection");
  const bool selectionObject = noteSelection && noteSelection->is_object();
  const json* noteFolderAction = member(state, "noteFolderAction");

  // 8: a pending trash or restore.
  const json* noteTrash = member(state, "noteTrashAction");
  if (!checkOptional("noteTrashAction", wires.noteTrash, noteTrash)) return false;
  if (noteTrash && noteTrash->is_object()) {
    if (!active) return false;
    // A restore needs the TRASH view but no selection. Any other operation needs a selection on
    // LIST, SEARCH or FOLDERS, and on LIST rule 10 then rules out the TRASH view.
    if (isString(*noteTrash, "operation", "RESTORE")) {
      if (!(on("LIST") && isString(state, "view", "TRASH"))) return false;
    } else if (!selectionObject || !selectionScreen(state)) {
      return false;
    }
    if (!absentOrNull(noteFolderAction)) return false;
  }

  // 9: a pending folder membership change.
  if (!checkOptional("noteFolderAction", wires.noteFolder, noteFolderAction)) return false;
  if (!absentOrNull(noteFolderAction)) {
    if (!active || !selectionObject || !selectionScreen(state)) return false;
  }

  // 10: a selection covers rows of the screen it is shown on.
  if (!absentOrNull(noteSelection)) {
    if (!active || !screen) return false;
    const json* rows = nullptr;
    bool listRows = false;
    if (*screen == "SEARCH") {
      const json* search = member(state, "search");
      rows = search && search->is_object() ? member(*search, "items") : nullptr;
    } else if (*screen == "FOLDERS") {
      const json* currentID =
          folderState && folderState->is_object() ? member(*folderState, "currentID") : nullptr;
      bool uuid = currentID &&
                  (wires.recipeUUID ? wires.recipeUUID(*currentID) : canonicalUUID(*currentID));
      if (!uuid) return false;
      // A currentID that passed the test above proves that `folderState` is an object, so it can
      // be dereferenced here.
      rows = member(*folderState, "notes");
    } else if (*screen == "LIST") {
      if (isString(state, "view", "TRASH")) return false;
      rows = member(state, "meetings");
      // Only these rows may use `listIDs`, which holds ids of "meetings"; search and folder rows
      // are read afresh each time.
      listRows = true;
    } else {
      return false;
    }
    // This wire is not skipped through `changed`: the rows under an unchanged selection may have
    // moved.
    if (!wires.noteSelection) return false;
    if (listRows && listIDs && *listIDs && listSelectionRows) {
      if (!wires.noteSelectionHead || !wires.noteSelectionHead(*noteSelection, *listSelectionRows))
        return false;
    } else if (listRows && listIDs) {
      // A held but empty set counts as filled, so the caller must reset the cache when the list
      // rows change. It stays filled even if this state is refused afterwards.
      if (!*listIDs) *listIDs = rowIDs(rows);
      if (!wires.noteSelection(*noteSelection, **listIDs)) return false;
    } else if (!wires.noteSelection(*noteSelection, rowIDs(rows))) {
      return false;
    }
  }

  // 11: folder navigation, judged against the shell context.
  const json* navigation = member(state, "folderNavigationState");
  // An epoch that is missing or outside 1 to kMaxSafeInteger reaches the wire as 0, so 0 stands
  // for no valid epoch.
  auto epoch = integer(member(state, "contextEpoch"), 1, kMaxSafeInteger).value_or(0);
  const json* folderObject = folderState && folderState->is_object() ? folderState : nullptr;
  // These keys cover every argument of the navigation wire. If it is given another input, that key
  // belongs here too, or an old verdict would stand after a change.
  const bool fitUnchanged = same("folderNavigationState") && same("folderState") &&
                            same("active") && same("contextEpoch") && same("screen");
  if (wires.folderNavigation) {
    if (!fitUnchanged && !wires.folderNavigation(navigation, active, epoch, screen, folderObject))
      return false;
  } else if (!absentOrNull(navigation)) {
    return false;
  }
  return true;
}

}  // namespace norvale
