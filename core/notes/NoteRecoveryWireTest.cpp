/*
 * Runs action and payload pairs through the command check and compares the verdicts, covering the
 * epoch range, the operation id and the exact key set of each action.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/notes/NoteRecoveryWire.h"

namespace norvale {
namespace {

TEST(NoteRecoveryWire, CommandPayloads) {
  // A bare key and value without braces, so that rows can wrap it and append further keys.
  const std::string op = R"("operation":"0f8fad5b-d9cb-469f-a165-70867728950e")";
  struct Case {
    const char* action;
    std::string payload;
    bool accepted;
  };
  // The largest epoch taken is 9007199254740991, which is 2^53 − 1; one more is refused. 2.0
  // passes as a whole number, true does not, and an upper-case operation id is refused.
  const Case cases[] = {
      {"RETRY_CONNECTION", R"({"epoch":1})", true},
      {"RETRY_CONNECTION", R"({"epoch":9007199254740991})", true},
      {"RETRY_CONNECTION", R"({"epoch":9007199254740992})", false},
      {"RETRY_CONNECTION", R"({"epoch":0})", false},
      {"RETRY_CONNECTION", R"({"epoch":true})", false},
      {"RETRY_CONNECTION", "{" + op + R"(,"epoch":1})", false},
      {"RETRY_NOTE_SAVE", "{" + op + R"(,"epoch":1})", true},
      {"LOAD_LATEST_NOTE", "{" + op + R"(,"epoch":2.0})", true},
      {"RETRY_NOTE_INPUT_RELEASE", "{" + op + R"(,"epoch":1})", true},
      {"RETRY_NOTE_SAVE", R"({"epoch":1})", false},
      {"RETRY_NOTE_SAVE", R"({"operation":"0F8FAD5B-D9CB-469F-A165-70867728950E","epoch":1})",
       false},
      {"RETRY_NOTE_SAVE", "{" + op + R"(,"epoch":1,"extra":null})", false},
      {"RETRY_NOTE", "{" + op + R"(,"epoch":1})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoteRecoveryWire::command(c.action, nlohmann::json::parse(c.payload)), c.accepted)
        << c.action << " " << c.payload;
  }
  // Fails when an action is added to the set, even if no row covers it.
  EXPECT_EQ(NoteRecoveryWire::actions().size(), 4u);
}

}  // namespace
}  // namespace norvale
