#pragma once

#include <string_view>

namespace norvale {

// The one modal the documents tab has open ("modal" in its snapshot): none,
// a document's detail, the text editor, or the confirmation of a deletion.
enum class FolderFilesModal { none, detail, text, deletion };

// "NONE", "DETAIL", "TEXT", "DELETE".
std::string_view wireText(FolderFilesModal modal);

}  // namespace norvale
