#pragma once

#include <string_view>

namespace norvale {

// Which tab of the open folder shows ("tab" in the documents' snapshot): its
// notes or its documents. The page never names it back (it asks through
// "FILES_OPEN" and "FILES_CLOSE"), so there is no reading side.
enum class FolderFilesTab { notes, files };

constexpr std::string_view wireText(FolderFilesTab tab) {
  return tab == FolderFilesTab::files ? "FILES" : "NOTES";
}

}  // namespace norvale
