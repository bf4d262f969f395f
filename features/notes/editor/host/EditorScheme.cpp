/*
 * Hands the base scheme its fixed table of two URLs with their types and file names, the moved
 * root and the size limit.
 */
#include "features/notes/editor/host/EditorScheme.h"

namespace norvale {

EditorScheme::EditorScheme(std::filesystem::path root)
    : FixedFileScheme(kScheme, std::move(root),
                      {{"norvale-jp-editor://bundle/index.html", "text/html", "index.html", {}},
                       {"norvale-jp-editor://bundle/editor.css", "text/css", "editor.css", {}}},
                      kFileLimit) {}

}  // namespace norvale
