#pragma once

#include <filesystem>

namespace norvale::servicedouble {

// Makes `browser` (norvale-test-browser) the handler of http and https
// addresses for processes whose XDG_DATA_HOME and XDG_CONFIG_HOME are
// `dataHome` and `configHome`: a desktop entry in dataHome/applications and
// the default in configHome/mimeapps.list, which GIO follows when the
// application opens the login page. Creates the folders as needed; throws
// files::FileError when a file cannot be written. For desktop tests.
void registerTestBrowser(const std::filesystem::path& dataHome,
                         const std::filesystem::path& configHome,
                         const std::filesystem::path& browser);

}  // namespace norvale::servicedouble
