#pragma once

#include <optional>
#include <string>

namespace norvale {

// Who holds the note editor's summary hand-off, by operation: the one
// preparing the page's input, the one asking the page for the document, and
// the one admitted to it. The hand-off (EditorSummaryHandOff) alone changes
// it; the host's other concerns read it, as a held document changes for
// nobody else. Main thread only.
struct EditorSummarySlot {
  std::optional<std::string> preparation;
  std::optional<std::string> acquiring;
  std::optional<std::string> operation;
};

}  // namespace norvale
