/*
 * Tests the format rules with tables of inputs and expected answers. Small builders produce valid
 * JSON, as text for the two command checks and as objects for the slot, and each row changes or
 * fills in what it is about. A rejected row is therefore meant to break one rule while the rest
 * stays valid. Each loop names the failing row in its message and goes on with the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "features/folders/files/FolderFilesWire.h"

namespace norvale {
namespace files_wire_test {

// Carries its own JSON quotes, so it can be joined straight into payload text. The slot builders
// work with json values and spell their IDs without them.
const std::string kID = R"("0f8fad5b-d9cb-469f-a165-70867728950e")";

// Puts the three common keys in front of the raw JSON members in `own`, which must come without a
// leading comma; an empty string gives the common keys alone.
std::string payload(const std::string& own) {
  return R"({"folderID":)" + kID + R"(,"epoch":1,"revision":1)" + (own.empty() ? "" : "," + own) +
         "}";
}

// With the common keys this makes the eight keys of a text command. Title and text go in
// unescaped, so a caller must write a line feed as the JSON escape "\\n"; a raw one would not
// parse.
std::string textPayload(const std::string& title, const std::string& text,
                        const std::string& composing = "false") {
  return payload(R"("token":)" + kID + R"(,"draftRevision":1,"title":")" + title + R"(","text":")" +
                 text + R"(","composing":)" + composing);
}

std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// One table row: the action, its payload as JSON text and whether the check should accept it.
struct Case {
  const char* action;
  std::string payload;
  bool accepted;
};

// Many rows come in pairs around one rule: "FILES_SEARCH" passes with an empty query but not
// without the key, and "FILES_PAGE" takes "FIRST" but not "LAST". The last row has a payload in
// the text-command form, yet command() refuses it because the action belongs to the other set.
TEST(FolderFilesWire, ScreenCommandPayloads) {
  const Case cases[] = {
      {"FILES_OPEN", payload(""), true},
      {"FILES_OPEN", payload(R"("query":"")"), false},
      {"FILES_OPEN",
       R"({"folderID":"0F8FAD5B-D9CB-469F-A165-70867728950E","epoch":1,"revision":1})", false},
      {"FILES_CLOSE", R"({"folderID":)" + kID + R"(,"epoch":1})", false},
      {"FILES_REFRESH", R"({"folderID":)" + kID + R"(,"epoch":1,"revision":0})", false},
      {"FILES_SEARCH", payload(R"("query":"")"), true},
      {"FILES_SEARCH", payload(""), false},
      {"FILES_SEARCH", payload(R"("query":"a\u0001")"), false},
      {"FILES_PAGE", payload(R"("direction":"FIRST")"), true},
      {"FILES_PAGE", payload(R"("direction":"LAST")"), false},
      {"FILES_DOWNLOAD", payload(R"("id":)" + kID), true},
      {"FILES_DELETE_CONFIRM", payload(R"("modalToken":)" + kID), true},
      {"FILES_DELETE_CONFIRM", payload(R"("modalToken":null)"), false},
      {"FILES_SELECT", payload(R"("id":)" + kID + R"(,"selected":1)"), false},
      {"FILES_SELECT", payload(R"("id":)" + kID + R"(,"selected":true)"), true},
      {"FILES_TEXT_RESOLVE", payload(R"("modalToken":)" + kID + R"(,"choice":"MERGE")"), false},
      {"FILES_TEXT_RESOLVE", payload(R"("modalToken":)" + kID + R"(,"choice":"KEEP_LOCAL")"), true},
      {"FILES_TEXT_STATUS",
       payload(R"("token":)" + kID + R"(,"draftRevision":0,"dirty":true,"composing":false)"),
       false},
      {"FILES_TEXT_STATUS",
       payload(R"("token":)" + kID + R"(,"draftRevision":1,"dirty":true,"composing":true)"), true},
      {"FILES_TEXT_SAVE", textPayload("t", "x"), false},
  };
  for (const Case& c : cases) {
    // parse() throws on malformed JSON, so a wrongly built row fails the test instead of passing
    // as a rejection.
    EXPECT_EQ(FolderFilesWire::command(c.action, nlohmann::json::parse(c.payload)), c.accepted)
        << c.action << " " << c.payload;
  }
}

// Tests the limits from both sides. The first row repeats one character and one line feed 50,000
// times: exactly 100,000 scalars in 200,000 bytes, which passes along with an empty title. One
// scalar more, as in the row of 100,001 letters, fails, and so does a title of 201.
TEST(FolderFilesWire, TextCommandPayloads) {
  const Case cases[] = {
      {"FILES_TEXT_SAVE", textPayload("", repeat("行\\n", 50000)), true},
      {"FILES_TEXT_CLOSE", textPayload("題", "本文"), true},
      {"FILES_TEXT_SAVE", textPayload("t", "x", "true"), false},
      {"FILES_TEXT_SAVE", textPayload(repeat("a", 201), "x"), false},
      {"FILES_TEXT_SAVE", textPayload("t", repeat("a", 100001)), false},
      {"FILES_TEXT_SAVE", textPayload("t", "\\u007f"), false},
      {"FILES_OPEN", payload(""), false},
  };
  for (const Case& c : cases) {
    // Only the action is printed, as a payload in this table can run past 100,000 characters.
    EXPECT_EQ(FolderFilesWire::textCommand(c.action, nlohmann::json::parse(c.payload)), c.accepted)
        << c.action;
  }
}

// The smallest valid slot, with all eighteen keys. No modal is open, so token, editor, selected
// document and content have to be null together; a case that opens a modal must set the token as
// well.
nlohmann::json slot() {
  return {{"folderID", "0f8fad5b-d9cb-469f-a165-70867728950e"},
          {"epoch", 1},
          {"revision", 2},
          {"tab", "FILES"},
          {"canManage", true},
          {"loading", false},
          {"message", ""},
          {"query", ""},
          {"hasNext", false},
          {"hasPrevious", false},
          {"items", nlohmann::json::array()},
          {"selected", nullptr},
          {"content", nullptr},
          {"modal", "NONE"},
          {"editor", nullptr},
          {"phase", "IDLE"},
          {"modalToken", nullptr},
          {"selectedDocumentIDs", nlohmann::json::array()}};
}

// A valid item with its ten keys. revision 0 is the lowest allowed, and the null mediaType and
// bytes take the path where null is accepted.
nlohmann::json item(const char* id) {
  return {{"id", id},
          {"title", "t"},
          {"kind", "TEXT"},
          {"version", 1},
          {"revision", 0},
          {"generation", 1},
          {"state", "AVAILABLE"},
          {"canManage", true},
          {"mediaType", nullptr},
          {"bytes", nullptr}};
}

// A valid slot with the editor open on a new text: documentID is null and expectedVersion 0. It
// has the nine keys without "conflict", so cases can add that key themselves.
nlohmann::json textModal() {
  nlohmann::json s = slot();
  s["modal"] = "TEXT";
  s["modalToken"] = "0f8fad5b-d9cb-469f-a165-70867728950f";
  s["editor"] = {{"token", "0f8fad5b-d9cb-469f-a165-708677289510"},
                 {"documentID", nullptr},
                 {"expectedVersion", 0},
                 {"draftRevision", 1},
                 {"title", ""},
                 {"text", ""},
                 {"dirty", false},
                 {"composing", false},
                 {"closeRequested", false}};
  return s;
}

// Each case edits a valid slot and states whether it still passes. Several rules concern two
// fields at once, such as a modal and its tab, so they show only on a whole slot.
TEST(FolderFilesWire, TheSlotAndItsConsistencyRules) {
  using Edit = std::function<void(nlohmann::json&)>;
  const char* a = "0f8fad5b-d9cb-469f-a165-708677289511";
  struct SlotCase {
    const char* name;
    // Chooses the starting point: textModal() when true, slot() when false.
    bool text;
    Edit edit;
    bool ok;
  } cases[] = {
      {"empty list", false, [](nlohmann::json&) {}, true},
      {"editor open", true, [](nlohmann::json&) {}, true},
      {"conflict null", true, [](nlohmann::json& s) { s["editor"]["conflict"] = nullptr; }, true},
      {"conflict", true,
       [](nlohmann::json& s) {
         s["editor"]["conflict"] = {
             {"currentVersion", 2}, {"serverTitle", "t"}, {"serverText", "x"}};
       },
       true},
      {"conflict with an extra key", true,
       [](nlohmann::json& s) {
         // The three proper keys are valid here, so only the fourth can cause the refusal.
         s["editor"]["conflict"] = {
             {"currentVersion", 2}, {"serverTitle", "t"}, {"serverText", "x"}, {"more", 1}};
       },
       false},
      {"editor without closeRequested", true,
       [](nlohmann::json& s) { s["editor"].erase("closeRequested"); }, false},
      {"no modal but content", false, [](nlohmann::json& s) { s["content"] = "x"; }, false},
      {"detail on the notes tab", false,
       [a](nlohmann::json& s) {
         // Token and selected item are filled in properly, which leaves the notes tab as the only
         // thing wrong.
         s["modal"] = "DETAIL";
         s["modalToken"] = a;
         s["selected"] = item(a);
         s["tab"] = "NOTES";
       },
       false},
      {"detail with an editor", true, [](nlohmann::json& s) { s["modal"] = "DETAIL"; }, false},
      {"21 selected", false,
       [](nlohmann::json& s) {
         // The 21 IDs are all different and well formed, so it is the limit of 20 that refuses
         // them and not the rule against duplicates.
         for (int i = 0; i < 21; ++i) {
           // The 24 leading characters, 12 padded digits and the terminating zero make 37; i = 20
           // ends in "000000000020".
           char id[37];
           std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
           s["selectedDocumentIDs"].push_back(id);
         }
       },
       false},
      {"one id twice", false,
       [a](nlohmann::json& s) {
         // Two entries are far below the limit, so only the repeated ID can fail.
         s["selectedDocumentIDs"] = {a, a};
       },
       false},
      {"two items of one id", false,
       [a](nlohmann::json& s) {
         s["items"] = {item(a), item(a)};
       },
       false},
      {"an item", false, [a](nlohmann::json& s) { s["items"] = nlohmann::json::array({item(a)}); },
       true},
      {"upper-case folder", false,
       [](nlohmann::json& s) { s["folderID"] = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }, false},
      {"message of 2001", false, [](nlohmann::json& s) { s["message"] = std::string(2001, 'a'); },
       false},
      {"a nineteenth key", false, [](nlohmann::json& s) { s["extra"] = 1; }, false},
  };
  for (const SlotCase& c : cases) {
    // Built anew for each case, so no edit carries over into the next.
    nlohmann::json s = c.text ? textModal() : slot();
    c.edit(s);
    EXPECT_EQ(FolderFilesWire::state(&s), c.ok) << c.name;
  }
  // A slot can be absent in two ways, as a null pointer or as a JSON null, and both must pass.
  const nlohmann::json null = nullptr;
  EXPECT_TRUE(FolderFilesWire::state(nullptr));
  EXPECT_TRUE(FolderFilesWire::state(&null));
}

}  // namespace files_wire_test
}  // namespace norvale
