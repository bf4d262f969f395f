/*
 * Exercises the rules for command payloads and for the selection slot. Commands run from a table
 * of JSON texts with the expected verdict. The slot tests start from one accepted value and apply
 * one named edit at a time, so that a failure points at a single rule; some of those edits are
 * then reused for the check that skips the rows.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "features/home/rules/NoteSelectionWire.h"

namespace norvale {
namespace {

TEST(NoteSelectionWire, CommandPayloads) {
  // Holds its own JSON quotes, so it can be spliced into the payload texts as a complete string
  // value.
  const std::string token = R"("0f8fad5b-d9cb-469f-a165-70867728950e")";
  struct Case {
    const char* action;
    std::string payload;
    bool accepted;
  };
  // Each action appears with an accepted payload, and most refusals differ from one by a single
  // detail. The bad counters are tried on "OPEN_SELECTED_CHAT", which carries nothing else: 0, a
  // fraction, a boolean and 2^53. The last row has good counters, so its name alone must cause the
  // refusal.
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

TEST(NoteSelectionWire, StateSlot) {
  const std::string a = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string b = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const std::string t1 = "16fd2706-8baf-433b-82eb-8c7fada847da";
  const std::string t2 = "5b6c7d8e-0000-4000-8000-000000000001";
  // A row's id and its token are separate UUIDs; the slot is compared with the ids, while tokens
  // need only be well formed and distinct.
  const std::set<std::string, std::less<>> shown = {a, b};
  // The count of 3 is larger than the two rows, neither of them selected: selected notes need not
  // be among those shown.
  const nlohmann::json good = {{"epoch", 2},
                               {"revision", 5},
                               {"count", 3},
                               {"maximum", 1000},
                               {"visibleRows",
                                {{{"rowId", a}, {"token", t1}, {"selected", false}},
                                 {{"rowId", b}, {"token", t2}, {"selected", false}}}},
                               {"message", ""},
                               {"canAsk", true}};
  EXPECT_TRUE(NoteSelectionWire::state(good, shown));
  const nlohmann::json empty = {{"epoch", 1},
                                {"revision", 1},
                                {"count", 0},
                                {"maximum", 1000},
                                {"visibleRows", nlohmann::json::array()},
                                {"message", ""},
                                {"canAsk", false}};
  // Nothing shown and nothing selected is a valid slot, provided canAsk is false.
  EXPECT_TRUE(NoteSelectionWire::state(empty, std::set<std::string, std::less<>>{}));

  using Edit = std::function<void(nlohmann::json&)>;
  // Edits work on a copy of `good`. The names serve as failure messages and also as lookup keys
  // for the second loop, so renaming one means changing it there too.
  const std::pair<const char*, Edit> bad[] = {
      {"canAsk without notes", [](nlohmann::json& s) { s["count"] = 0; }},
      {"maximum 999", [](nlohmann::json& s) { s["maximum"] = 999; }},
      {"count 1001", [](nlohmann::json& s) { s["count"] = 1001; }},
      {"501-scalar message", [](nlohmann::json& s) { s["message"] = std::string(501, 'x'); }},
      {"row not shown",
       [&](nlohmann::json& s) {
         // A well-formed UUID, so that the refusal comes from the membership test and not from the
         // format.
         s["visibleRows"][1]["rowId"] = "00000000-0000-4000-8000-000000000009";
       }},
      {"shown row missing", [](nlohmann::json& s) { s["visibleRows"].erase(1); }},
      {"row twice", [&](nlohmann::json& s) { s["visibleRows"].push_back(s["visibleRows"][0]); }},
      {"shared token", [&](nlohmann::json& s) { s["visibleRows"][1]["token"] = t1; }},
      {"selected with count 0",
       [](nlohmann::json& s) {
         s["count"] = 0;
         // Cleared as well, since canAsk with a count of 0 is refused before the rows are looked
         // at and the row rule would go untested.
         s["canAsk"] = false;
         s["visibleRows"][0]["selected"] = true;
       }},
      {"numeric selected", [](nlohmann::json& s) { s["visibleRows"][0]["selected"] = 1; }},
      {"row without selected", [](nlohmann::json& s) { s["visibleRows"][1].erase("selected"); }},
      {"row with another member for selected",
       [](nlohmann::json& s) {
         s["visibleRows"][1].erase("selected");
         // Brings the row back to three members, so the size check passes and the comparison of
         // names has to catch it.
         s["visibleRows"][1]["section"] = false;
       }},
      {"row with a fourth member", [](nlohmann::json& s) { s["visibleRows"][1]["x"] = 1; }},
      {"row not an object",
       [](nlohmann::json& s) { s["visibleRows"][1] = nlohmann::json::array(); }},
      {"extra key", [](nlohmann::json& s) { s["extra"] = 1; }},
      {"revision 0", [](nlohmann::json& s) { s["revision"] = 0; }},
  };
  // A fresh copy for each edit keeps one fault from hiding another.
  for (const auto& [name, edit] : bad) {
    nlohmann::json slot = good;
    edit(slot);
    EXPECT_FALSE(NoteSelectionWire::state(slot, shown)) << name;
  }

  // Without reading the rows: the rest is checked as above, and a count of
  // 0 is refused when the caller knows a row is selected.
  EXPECT_TRUE(NoteSelectionWire::head(good, true));
  EXPECT_TRUE(NoteSelectionWire::head(empty, false));
  EXPECT_FALSE(NoteSelectionWire::head(empty, true)) << "a selected row with count 0";
  // The edits that leave the rows alone, apart from the one for an extra key being at the top
  // level too; row edits are left out because `head` does not look inside the rows.
  for (const char* name : {"canAsk without notes", "maximum 999", "count 1001",
                           "501-scalar message", "extra key", "revision 0"}) {
    for (const auto& [badName, edit] : bad) {
      if (std::string_view(badName) != name) continue;
      nlohmann::json slot = good;
      edit(slot);
      // Passing false rules out the selected-row rule as the cause of the refusal.
      EXPECT_FALSE(NoteSelectionWire::head(slot, false)) << name;
    }
  }
  // The rows go unread, but their key must still be there and hold an array.
  nlohmann::json rowless = good;
  rowless.erase("visibleRows");
  EXPECT_FALSE(NoteSelectionWire::head(rowless, false)) << "no rows at all";
}

}  // namespace
}  // namespace norvale
