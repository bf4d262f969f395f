/*
 * Runs `command` over a table of actions and JSON payloads, compares each verdict with the
 * expected one, and then checks that the opening actions are part of the full set.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "features/home/rules/NoteTrashWire.h"

namespace norvale {
namespace {

TEST(NoteTrashWire, CommandPayloads) {
  struct Case {
    const char* action;
    const char* payload;
    bool accepted;
  };
  // Each refused row breaks one rule: an uppercase id, an extra key, a zero revision, a missing
  // revision, an epoch given as text, and an unknown action whose payload is otherwise well
  // formed.
  const Case cases[] = {
      {"RESTORE_NOTE", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})", true},
      {"RESTORE_NOTE", R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E"})", false},
      {"RESTORE_NOTE", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","epoch":1})", false},
      {"TRASH_SELECTED_NOTES", R"({"epoch":1,"revision":1})", true},
      {"TRASH_SELECTED_NOTES", R"({"epoch":1,"revision":0})", false},
      {"NOTE_TRASH_CLOSE", R"({"epoch":3,"revision":9007199254740991})", true},
      {"NOTE_TRASH_RETRY", R"({"epoch":3})", false},
      {"NOTE_TRASH_RECONCILE", R"({"epoch":"3","revision":1})", false},
      {"NOTE_TRASH_ABANDON", R"({"epoch":3,"revision":2})", true},
      {"NOTE_TRASH_OPEN", R"({"epoch":1,"revision":1})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoteTrashWire::command(c.action, nlohmann::json::parse(c.payload)), c.accepted)
        << c.action << " " << c.payload;
  }
  EXPECT_EQ(NoteTrashWire::opening().size(), 2u);
  for (const std::string& action : NoteTrashWire::opening()) {
    EXPECT_TRUE(NoteTrashWire::actions().contains(action));
  }
}

}  // namespace
}  // namespace norvale
