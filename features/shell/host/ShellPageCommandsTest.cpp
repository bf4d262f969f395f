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
#include "features/shell/rules/ShellActionTable.h"
#include "features/shell/rules/ShellPayloadRules.h"

// The shell page posts only what the bridge admits: a command the validator
// does not know is dropped without a trace, so a control that posts one is
// dead. Every action the page's modules name is checked against the
// admitted set, and against the rows the table says the page posts.

namespace norvale {
namespace {

// The page's modules as written: the bundle they are built into is
// minified, and its names no longer say which call posts what. The action
// list written from the table (actions.js) names every row and posts none.
std::string shellPageScript() {
  std::vector<std::filesystem::path> modules;
  for (const auto& entry : std::filesystem::directory_iterator(NORVALE_SHELL_PAGE_SOURCES))
    if (entry.path().extension() == ".js" && entry.path().filename() != "actions.js")
      modules.push_back(entry.path());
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
  ASSERT_FALSE(actions.empty());
  for (const std::string& action : actions)
    EXPECT_TRUE(shellAdmittedActions().contains(action)) << action << " is not admitted";
}

// The table says which rows the page posts: a row it says the page posts
// that the page names nowhere has lost its control, and a row the page
// names that the table says comes from elsewhere is posted by a control
// the table does not know of. The page's modules name an action as a
// quoted literal, posted directly or handed to a control as its action.
TEST(ShellPageCommands, ThePageNamesExactlyTheRowsItPosts) {
  const std::string script = shellPageScript();
  const std::regex quoted(R"re("([A-Z][A-Z_]*)")re");
  std::set<std::string> literals;
  for (std::sregex_iterator it(script.begin(), script.end(), quoted), end; it != end; ++it)
    literals.insert((*it)[1].str());
  std::size_t posted = 0;
  for (const ShellActionRow& row : ShellActionTable::rows()) {
    const bool named = literals.contains(std::string(row.action));
    if (row.postedByPage) {
      ++posted;
      EXPECT_TRUE(named) << row.action << " is posted by the page, and the page never names it";
    } else {
      EXPECT_FALSE(named) << row.action << " is named by the page, and its row says it is not";
    }
  }
  EXPECT_GT(posted, 0u);
  EXPECT_LT(posted, ShellActionTable::rows().size());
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
