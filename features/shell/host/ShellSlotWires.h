#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_set>

namespace norvale {

// The ids of the rows a state shows: looked up once for every row of the
// list's selection at each published change, thousands of them.
using ShellRowIDs = std::unordered_set<std::string>;

// The feature wire checks the shell host applies to the slots of a published
// state, bound by the composition root to each feature's own validator. A
// pointer argument is null when the key is absent (an absent key is not a
// JSON null).
//
// A check left unset accepts no feature data: a slot that needs it passes
// only when absent or null (for the slots that may be absent), so a state
// can never carry a slot that nothing has validated. `recipeUUID` unset
// accepts exactly the canonical lower-case UUID text; `noticeClearance`
// unset answers the largest clearance (160), which lets the least input
// through to the note editor.
struct ShellSlotWires {
  using Check = std::function<bool(const nlohmann::json&)>;
  using OptionalCheck = std::function<bool(const nlohmann::json*)>;

  Check localBackendProjection;  // LocalBackendWire.projection
  Check connection;              // NoteRecoveryWire.connection
  Check recovery;                // NoteRecoveryWire.recovery
  Check folderChatSlot;          // FolderWire.chatSlot
  OptionalCheck folderFiles;     // FolderFilesWire.state
  Check folderState;             // FolderWire.state
  Check recipeState;             // RecipeWire.state
  OptionalCheck noteTrash;       // NoteTrashWire.state
  OptionalCheck noteFolder;      // NoteFolderWire.state
  Check recipeUUID;              // BridgeValues.uuid
  // NoteSelectionWire.state(selection, rowIDs:)
  std::function<bool(const nlohmann::json& selection, const ShellRowIDs& rowIDs)> noteSelection;
  // NoteSelectionWire.head(selection, anyRowSelected:)
  std::function<bool(const nlohmann::json& selection, bool anyRowSelected)> noteSelectionHead;
  // FolderNavigationWire.state(value, shellActive:, contextEpoch:, screen:, folderState:)
  std::function<bool(const nlohmann::json* value, bool shellActive, std::int64_t contextEpoch,
                     const std::string* screen, const nlohmann::json* folderState)>
      folderNavigation;
  // NoteRecoveryWire.noticeClearance(note:startupReady:recovery:connection:), in points.
  std::function<double(bool note, bool startupReady, const nlohmann::json& recovery,
                       const nlohmann::json& connection)>
      noticeClearance;
};

}  // namespace norvale
