#pragma once

#include <string>

namespace norvale {

// The shell page's list of the actions it may post, as the text of the ES
// module the page imports (pages/shell/src/actions.js): the actions of
// ShellActionTable, those of the folder text channel apart. The page keeps
// the module as written here; a test compares the two, and
// norvale_write_shell_actions writes it anew after the table changed.
// Pure; any thread.
std::string shellActionModule();

}  // namespace norvale
