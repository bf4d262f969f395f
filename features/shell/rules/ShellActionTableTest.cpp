#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "features/folders/files/FolderFilesWire.h"
#include "features/folders/navigation/FolderNavigationWire.h"
#include "features/folders/navigation/NoteFolderWire.h"
#include "features/folders/rules/FolderWire.h"
#include "features/home/rules/NoteSelectionWire.h"
#include "features/home/rules/NoteTrashWire.h"
#include "features/local-backend/rules/LocalBackendWire.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/shell/rules/ShellActionTable.h"
#include "features/shell/rules/ShellPayloadRules.h"

// A feature's wire keeps its own action set (its panels and locks route by
// it) and guards its validator with that set, so a row that names the wire's
// validator for an action outside the set refuses every payload, and an
// action of the set whose row names another rule is admitted by a rule the
// feature never wrote.

namespace norvale {
namespace {

struct Wire {
  const char* name;
  const std::set<std::string, std::less<>>& actions;
  PayloadRule rule;
};

TEST(ShellActionRules, EachWireActionIsAdmittedByItsWireAlone) {
  const Wire wires[] = {
      {"LocalBackendWire", LocalBackendWire::actions(), &LocalBackendWire::command},
      {"NoteRecoveryWire", NoteRecoveryWire::actions(), &NoteRecoveryWire::command},
      {"NoteTrashWire", NoteTrashWire::actions(), &NoteTrashWire::command},
      {"NoteFolderWire", NoteFolderWire::actions(), &NoteFolderWire::command},
      {"NoteSelectionWire", NoteSelectionWire::actions(), &NoteSelectionWire::command},
      {"FolderNavigationWire", FolderNavigationWire::actions(), &FolderNavigationWire::command},
      {"FolderFilesWire", FolderFilesWire::actions(), &FolderFilesWire::command},
      {"FolderWire", FolderWire::actions(), &FolderWire::command},
  };
  for (const Wire& wire : wires) {
    for (const std::string& action : wire.actions) {
      const ShellActionRow* row = ShellActionTable::find(action);
      ASSERT_NE(row, nullptr) << action << " of " << wire.name << " has no row";
      EXPECT_EQ(row->admits, wire.rule) << action << " is not admitted by " << wire.name;
    }
    for (const ShellActionRow& row : ShellActionTable::rows()) {
      if (row.admits == wire.rule)
        EXPECT_TRUE(wire.actions.contains(row.action)) << row.action << " is not in " << wire.name;
    }
  }
}

// A row without its payload struct leaves its handler reading the JSON the
// bridge checked, by key and again.
TEST(ShellActionRules, EveryRowNamesTheStructItsPayloadIsReadInto) {
  ASSERT_FALSE(ShellActionTable::rows().empty());
  for (const ShellActionRow& row : ShellActionTable::rows())
    EXPECT_NE(row.payload, nullptr) << row.action << " names no payload struct";
}

TEST(ShellActionRules, FolderTextCommandsAreRefusedOnTheShellChannel) {
  ASSERT_FALSE(FolderFilesWire::textActions().empty());
  for (const std::string& action : FolderFilesWire::textActions()) {
    ASSERT_NE(ShellActionTable::find(action), nullptr) << action;
    EXPECT_TRUE(shellAdmittedActions().contains(action)) << action;
    EXPECT_FALSE(shellPayloadAccepted(action, nlohmann::json::object())) << action;
  }
}

}  // namespace
}  // namespace norvale
