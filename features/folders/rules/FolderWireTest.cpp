/*
 * Checks the payload rule of the folders pane's commands by handing FolderWire::command an action
 * and a JSON payload and comparing its answer with the expected one. Payloads are written as JSON
 * text, partly put together by small helpers, and check parses and runs them. One test covers the
 * pane's own actions, the other those that belong to the hierarchy and deletion wires. Many rows
 * differ from a neighbour in a single value, so that the pair marks where a rule begins to refuse.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "features/folders/rules/FolderDeletionWire.h"
#include "features/folders/rules/FolderHierarchyWire.h"
#include "features/folders/rules/FolderWire.h"

namespace norvale {
namespace {

// The raw string includes the double quotes, so it goes into a payload as a complete JSON string.
// Adding quotes around it would break the JSON.
const std::string kID = R"("0f8fad5b-d9cb-469f-a165-70867728950e")";
// The same id in capitals, for the row that shows a navigation token must be lower case.
const std::string kUpperID = R"("0F8FAD5B-D9CB-469F-A165-70867728950E")";

// Counts units, not bytes: a four-byte character repeated 200 times gives 800 bytes. Zero times
// gives an empty string.
std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// Both arguments are pasted in unescaped. A name may therefore hold a JSON escape, and composing
// is a bare JSON token: "1" yields a number where a boolean is due. A quote inside the name would
// end the string early.
std::string draft(const std::string& name, const std::string& composing = "false") {
  return R"({"folderEpoch":1,"modalRevision":1,"draftRevision":1,"name":")" + name +
         R"(","icon":"","description":"","composing":)" + composing + "}";
}

struct Case {
  const char* action;
  std::string payload;
  bool accepted;
};

// Works on the half-open range from begin to end. The parse throws on malformed JSON, so a payload
// meant to be refused must still be valid JSON.
void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    EXPECT_EQ(FolderWire::command(c->action, nlohmann::json::parse(c->payload)), c->accepted)
        << c->action << " " << c->payload;
  }
}

// Numbers run from 1 to 9007199254740991, which is 2^53 - 1; one more is refused, as are 0, 1.5,
// true and "1". A navigationToken may be absent but not null, and REMOVE_FOLDER_NOTE refuses even
// a well-formed one. FIRST is a direction for NOTES but not for FOLDERS. Names end at 200
// characters: 200 emoji pass although they take 800 bytes, so the limit does not count bytes.
TEST(FolderWire, OwnCommandPayloads) {
  const Case cases[] = {
      {"OPEN_FOLDERS", "{}", true},
      {"OPEN_FOLDERS", R"({"folderEpoch":1})", false},
      {"NEW_FOLDER", "{}", true},
      {"FOLDER_REFRESH", R"({"folderEpoch":1,"projectionRevision":1})", true},
      {"FOLDER_REFRESH", R"({"folderEpoch":9007199254740991,"projectionRevision":1})", true},
      {"FOLDER_REFRESH", R"({"folderEpoch":0,"projectionRevision":1})", false},
      {"FOLDER_REFRESH", R"({"folderEpoch":9007199254740992,"projectionRevision":1})", false},
      {"FOLDER_REFRESH", R"({"folderEpoch":1.5,"projectionRevision":1})", false},
      {"FOLDER_REFRESH", R"({"folderEpoch":true,"projectionRevision":1})", false},
      {"FOLDER_REFRESH", R"({"folderEpoch":"1","projectionRevision":1})", false},
      {"OPEN_FOLDER", R"({"folderEpoch":1,"projectionRevision":2,"id":)" + kID + "}", true},
      {"OPEN_FOLDER",
       R"({"folderEpoch":1,"projectionRevision":2,"id":)" + kID + R"(,"navigationToken":)" + kID +
           "}",
       true},
      {"RENAME_FOLDER",
       R"({"folderEpoch":1,"projectionRevision":2,"id":)" + kID + R"(,"navigationToken":null})",
       false},
      {"ADD_FOLDER_NOTES",
       R"({"folderEpoch":1,"projectionRevision":2,"id":)" + kID + R"(,"navigationToken":)" +
           kUpperID + "}",
       false},
      {"REMOVE_FOLDER_NOTE",
       R"({"folderEpoch":1,"projectionRevision":2,"id":)" + kID + R"(,"navigationToken":)" + kID +
           "}",
       false},
      {"OPEN_FOLDER_NOTE", R"({"folderEpoch":1,"projectionRevision":2,"id":)" + kID + "}", true},
      {"FOLDER_PAGE",
       R"({"folderEpoch":1,"projectionRevision":1,"target":"NOTES","direction":"FIRST"})", true},
      {"FOLDER_PAGE",
       R"({"folderEpoch":1,"projectionRevision":1,"target":"FOLDERS","direction":"FIRST"})", false},
      {"FOLDER_PAGE",
       R"({"folderEpoch":1,"projectionRevision":1,"target":"CANDIDATES","direction":"NEXT"})",
       true},
      {"FOLDER_PAGE",
       R"({"folderEpoch":1,"projectionRevision":1,"target":"NOTES","direction":"next"})", false},
      {"FOLDER_PAGE", R"({"folderEpoch":1,"projectionRevision":1,"target":1,"direction":"NEXT"})",
       false},
      {"FOLDER_DRAFT", draft(""), true},
      {"FOLDER_COMMIT", draft(repeat("a", 200)), true},
      {"FOLDER_CLOSE", draft(repeat("a", 201)), false},
      {"FOLDER_DRAFT", draft(repeat("\xF0\x9F\x98\x80", 200)), true},  // 800 bytes
      {"FOLDER_DRAFT", draft("a\\u0000b"), false},
      {"FOLDER_DRAFT", draft("a", "1"), false},
      {"FOLDER_CANCEL", R"({"folderEpoch":1,"modalRevision":1})", true},
      {"FOLDER_ABANDON", R"({"folderEpoch":1,"modalRevision":0})", false},
      {"FOLDER_QUERY", R"({"folderEpoch":1,"query":""})", true},
      {"FOLDER_QUERY", R"({"folderEpoch":1,"query":"","projectionRevision":1})", false},
      {"FOLDER_SELECT",
       R"({"folderEpoch":1,"projectionRevision":1,"id":)" + kID + R"(,"selected":true})", true},
      {"FOLDER_SELECT_PAGE", R"({"folderEpoch":1,"projectionRevision":1,"selected":0})", false},
      {"FOLDER_CHAT_LAYOUT",
       R"({"folderEpoch":1,"projectionRevision":1,"slotToken":)" + kID + R"(,"slotRevision":1})",
       true},
      {"FOLDER_ADD_SELECTED", R"({"folderEpoch":1})", false},
      {"FOLDERS", "{}", false},
  };
  check(std::begin(cases), std::end(cases));
}

// Key sets are exact here as well. FOLDER_BREADCRUMB is refused with a modalRevision it does not
// take, OPEN_FOLDER_SETTINGS without the one it needs, and FOLDER_DELETE_CONFIRM with an extra id.
// FIRST is no direction for FOLDER_MOVE_PAGE.
TEST(FolderWire, HierarchyAndDeletionActionsAreDecidedByTheirWires) {
  const Case cases[] = {
      {"FOLDER_BREADCRUMB", R"({"folderEpoch":1,"projectionRevision":1,"pathToken":)" + kID + "}",
       true},
      {"FOLDER_BREADCRUMB",
       R"({"folderEpoch":1,"projectionRevision":1,"modalRevision":1,"pathToken":)" + kID + "}",
       false},
      {"NEW_CHILD_FOLDER",
       R"({"folderEpoch":1,"projectionRevision":1,"modalRevision":1,"id":)" + kID + "}", true},
      // Would pass the folder pane's own "OPEN_FOLDER" rule, but not its own.
      {"OPEN_FOLDER_SETTINGS", R"({"folderEpoch":1,"projectionRevision":1,"id":)" + kID + "}",
       false},
      {"FOLDER_KEEP_EDITING", R"({"folderEpoch":1,"projectionRevision":1,"modalRevision":1})",
       true},
      {"FOLDER_MOVE_QUERY",
       R"({"folderEpoch":1,"projectionRevision":1,"modalRevision":1,"queryRevision":1,"query":"","composing":true})",
       true},
      {"FOLDER_MOVE_PAGE",
       R"({"folderEpoch":1,"projectionRevision":1,"modalRevision":1,"queryRevision":1,"direction":"FIRST"})",
       false},
      {"FOLDER_MOVE_CONFIRM",
       R"({"folderEpoch":1,"projectionRevision":1,"modalRevision":1,"previewRevision":1,"destinationToken":)" +
           kID + "}",
       true},
      {"FOLDER_SETTINGS_SAVE",
       R"({"folderEpoch":1,"projectionRevision":1,"modalRevision":1,"draftRevision":1,"name":")" +
           repeat("a", 200) + R"(","icon":"","description":"","composing":false})",
       true},
      {"OPEN_FOLDER_DELETE",
       R"({"folderEpoch":1,"projectionRevision":1,"modalRevision":1,"id":)" + kID + "}", true},
      {"FOLDER_DELETE_CONFIRM",
       R"({"folderEpoch":1,"projectionRevision":1,"modalRevision":1,"previewRevision":1,"targetToken":)" +
           kID + "}",
       true},
      {"FOLDER_DELETE_CONFIRM",
       R"({"folderEpoch":1,"projectionRevision":1,"modalRevision":1,"previewRevision":1,"targetToken":)" +
           kID + R"(,"id":)" + kID + "}",
       false},
      {"FOLDER_DELETE_CANCEL",
       R"({"folderEpoch":1,"projectionRevision":1,"modalRevision":1,"previewRevision":0,"targetToken":)" +
           kID + "}",
       false},
  };
  check(std::begin(cases), std::end(cases));
  // Asked about an action that is not theirs, both wires return an empty optional. That keeps "not
  // mine" apart from an answer about the payload.
  EXPECT_FALSE(FolderHierarchyWire::command("OPEN_FOLDER", nlohmann::json::object()).has_value());
  EXPECT_FALSE(FolderDeletionWire::command("FOLDER_COMMIT", nlohmann::json::object()).has_value());
  // A set holds a name once, so an action listed by two of the sources would lower this total.
  // Adding or removing an action means changing the number.
  EXPECT_EQ(FolderWire::actions().size(), 36u);
}

}  // namespace
}  // namespace norvale
