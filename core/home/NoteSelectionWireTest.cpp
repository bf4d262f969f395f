/*
 * Runs a table of actions and payloads through NoteSelectionWire::command and compares each
 * verdict with the expected one. The payloads are JSON text that is parsed first, so 1.5 arrives
 * as a float and true as a boolean.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/home/NoteSelectionWire.h"

namespace norvale {
namespace {

TEST(NoteSelectionWire, CommandPayloads) {
  // The quotes belong to the string, so it can be spliced into the payloads as a JSON value.
  const std::string token = R"("0f8fad5b-d9cb-469f-a165-70867728950e")";
  struct Case {
    const char* action;
    std::string payload;
    bool accepted;
  };
  // NOTE_SELECTION_SET is refused with the number 1 for `selected`, with an extra key that belongs
  // to the range command, and with an upper-case token. The refused epochs are 0, a fraction, a
  // boolean and 2^53. The last case pairs a well-formed payload with an unknown action.
  const Case cases[] = {
      {"NOTE_SELECTION_SET", R"({"epoch":2,"revision":5,"token":)" + token + R"(,"selected":true})",
       true},
      {"NOTE_SELECTION_SET", R"({"epoch":2,"revision":5,"token":)" + token + R"(,"selected":1})",
       false},
      {"NOTE_SELECTION_SET",
       R"({"epoch":2,"revision":5,"token":)" + token + R"(,"selected":true,"anchorToken":)" +
           token + "}",
       false},
      {"NOTE_SELECTION_SET",
       R"({"epoch":2,"revision":5,"token":"0F8FAD5B-D9CB-469F-A165-70867728950E","selected":true})",
       false},
      {"NOTE_SELECTION_SINGLE",
       R"({"epoch":2,"revision":5,"token":)" + token + R"(,"selected":false})", true},
      {"NOTE_SELECTION_RANGE",
       R"({"epoch":1,"revision":1,"anchorToken":)" + token + R"(,"token":)" + token + "}", true},
      {"NOTE_SELECTION_RANGE",
       R"({"epoch":1,"revision":1,"anchorToken":)" + token + R"(,"token":)" + token +
           R"(,"selected":true})",
       false},
      {"NOTE_SELECTION_VISIBLE", R"({"epoch":1,"revision":1,"selected":false})", true},
      {"NOTE_SELECTION_CLEAR", R"({"epoch":1,"revision":1})", true},
      {"OPEN_SELECTED_CHAT", R"({"epoch":1,"revision":1})", true},
      {"OPEN_SELECTED_CHAT", R"({"epoch":0,"revision":1})", false},
      {"OPEN_SELECTED_CHAT", R"({"epoch":1.5,"revision":1})", false},
      {"OPEN_SELECTED_CHAT", R"({"epoch":true,"revision":1})", false},
      {"OPEN_SELECTED_CHAT", R"({"epoch":9007199254740992,"revision":1})", false},
      {"NOTE_SELECTION_ALL", R"({"epoch":1,"revision":1})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoteSelectionWire::command(c.action, nlohmann::json::parse(c.payload)), c.accepted)
        << c.action << " " << c.payload;
  }
}

}  // namespace
}  // namespace norvale
