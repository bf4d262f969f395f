#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "features/shell/rules/ShellActionModule.h"
#include "features/shell/rules/ShellPayloadRules.h"

// The shell page posts only what the bridge admits: a command the validator
// does not know is dropped without a trace, so a control that posts one is
// dead. Every action the page's modules name is checked against the
// admitted set.

namespace norvale {
namespace {

// The page's modules as written: the bundle they are built into is
// minified, and its names no longer say which call posts what.
std::string shellPageScript() {
  std::vector<std::filesystem::path> modules;
  for (const auto& entry : std::filesystem::directory_iterator(NORVALE_SHELL_PAGE_SOURCES))
    if (entry.path().extension() == ".js") modules.push_back(entry.path());
  std::sort(modules.begin(), modules.end());
  std::stringstream text;
  for (const auto& module : modules) {
    std::ifstream in(module);
    text << in.rdbuf() << '\n';
  }
  return text.str();
}

TEST(ShellPageCommands, EveryActionThePageNamesIsAdmitted) {
  const std::string script = shellPageScript();
  ASSERT_FALSE(script.empty());
  // button(label, ACTION ...), post(ACTION ...) and dataset.action = ACTION.
  const std::regex named(R"re((?:button\([^,()]*,\s*|post\(|dataset\.action\s*=\s*)"([A-Z_]+)")re");
  std::set<std::string> actions;
  for (std::sregex_iterator it(script.begin(), script.end(), named), end; it != end; ++it)
    actions.insert((*it)[1].str());
  for (const char* expected : {"CREATE_NOTE",
                               "OPEN_LOGIN",
                               "LOGOUT",
                               "DRAFT_NOTE_TITLE",
                               "KIND",
                               "RETRY_CONNECTION",
                               "RETRY_NOTE_SAVE",
                               "RETRY_NOTE_INPUT_RELEASE",
                               "LOAD_LATEST_NOTE",
                               "RETRY_STARTUP",
                               "SHARE",
                               "HOME",
                               "SEARCH_SCOPE_OPEN",
                               "SEARCH_SCOPE_QUERY",
                               "SEARCH_SCOPE_PAGE",
                               "SEARCH_SCOPE_CLEAR",
                               "OPEN_SELECTED_CHAT",
                               "OPEN_FOLDERS",
                               "ADD_SELECTED_TO_FOLDER",
                               "CREATE_SELECTED_FOLDER",
                               "CHAT",
                               "HOME_CHAT_LAYOUT",
                               "SEARCH_QUERY",
                               "SEARCH_CLOSE_PALETTE"})
    EXPECT_TRUE(actions.contains(expected)) << expected << " is not found in the page";
  for (const std::string& action : actions)
    EXPECT_TRUE(shellAdmittedActions().contains(action)) << action << " is not admitted";
}

// The page posts only the actions of its list (actions.js): a row added to
// the table without the list written anew leaves its control posting
// nothing, and a row removed leaves the page posting what the bridge drops.
TEST(ShellPageCommands, ThePageActionListIsTheTables) {
  const std::filesystem::path path =
      std::filesystem::path(NORVALE_SHELL_PAGE_SOURCES) / "actions.js";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), shellActionModule())
      << "write it anew: cmake --build <build> --target norvale_shell_actions_module";
}

}  // namespace
}  // namespace norvale
