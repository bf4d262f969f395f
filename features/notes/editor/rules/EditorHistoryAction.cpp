#include "features/notes/editor/rules/EditorHistoryAction.h"

namespace norvale {

std::string_view rawValue(EditorHistoryAction action) {
  return action == EditorHistoryAction::undo ? "UNDO" : "REDO";
}

std::optional<EditorHistoryAction> editorHistoryAction(std::string_view raw) {
  if (raw == "UNDO") return EditorHistoryAction::undo;
  if (raw == "REDO") return EditorHistoryAction::redo;
  return std::nullopt;
}

}  // namespace norvale
