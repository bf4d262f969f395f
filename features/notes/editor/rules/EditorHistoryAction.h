#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// The two history actions the editor page can be asked to perform.
enum class EditorHistoryAction { undo, redo };

// "UNDO" or "REDO", as sent to the page.
std::string_view rawValue(EditorHistoryAction action);

// The action named exactly "UNDO" or "REDO"; nothing for any other text,
// other letter cases included.
std::optional<EditorHistoryAction> editorHistoryAction(std::string_view raw);

}  // namespace norvale
