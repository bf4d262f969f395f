/*
 * Gives the base class its fixed table: two bundle URLs, each with a MIME type and a file under
 * `root`.
 */
#include "features/shell/host/ShellScheme.h"

namespace norvale {

ShellScheme::ShellScheme(std::filesystem::path root)
    : FixedFileScheme(kScheme, std::move(root),
                      {{"norvale-jp-shell://bundle/index.html", "text/html", "index.html", {}},
                       {"norvale-jp-shell://bundle/shell.css", "text/css", "shell.css", {}}},
                      kFileLimit) {}

}  // namespace norvale
