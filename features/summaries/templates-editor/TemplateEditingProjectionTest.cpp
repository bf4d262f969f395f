/*
 * Runs whole panel states through validateTemplateEditingProjection and compares acceptance with
 * the expected answer. The builders give an editor, operation and confirmation that fit together,
 * and most cases change one or a few members so that a chosen rule decides. One table covers the
 * rules within and between members, the other the grammar of field error paths.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/BridgeFailure.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "features/summaries/templates-editor/TemplateDraftFields.h"
#include "features/summaries/templates-editor/TemplateEditingProjection.h"

namespace norvale {
namespace template_editing_projection_test {

using nlohmann::json;

// The editor, operation and confirmation builders share the generation and draft ids, which is
// what makes them belong together.
constexpr const char* kGeneration = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kDraft = "a8098c1a-f86e-41da-a4fb-11e7e2ecc0c4";
// Serves as item id and confirmation id, and as the wrong draft id where a mismatch is wanted.
constexpr const char* kOther = "16fd2706-8baf-433b-82eb-8c7fada847da";

// Built through TemplateDraftFields itself, so the keys and coding are those its wire() produces.
json wireFields() {
  return TemplateDraftFields{"週次定例",
                             "",
                             "note",
                             "TEAM",
                             {"AUTO", {}},
                             "進捗確認",
                             {{"a0000000-0000-4000-8000-000000000001", "決定事項", "列挙する"}}}
      .wire();
}

// A settled editor: the three sequences are equal, both actions are allowed and no conflict is
// open.
json editor() {
  return json{{"editingGeneration", kGeneration},
              {"clientDraftId", kDraft},
              {"itemId", kOther},
              {"draftSeq", 4},
              {"acknowledgedSeq", 4},
              {"durableSeq", 4},
              {"baseVersion", 2},
              {"saveState", "SAVED"},
              {"fields", wireFields()},
              {"fieldErrors", json::array()},
              {"canSelect", true},
              {"canDelete", true},
              {"closePending", false},
              {"conflict", nullptr},
              {"closeRequestId", nullptr},
              {"compositionGeneration", 0}};
}

// Takes the editor by value and clears both flags with the fields, since hidden fields with either
// flag set are refused for that alone.
json hidden(json e, const char* saveState) {
  e["fields"] = nullptr;
  e["canSelect"] = false;
  e["canDelete"] = false;
  e["saveState"] = saveState;
  return e;
}

json operation(const char* kind, const char* state) {
  return json{{"editingGeneration", kGeneration},
              {"clientDraftId", kDraft},
              {"kind", kind},
              {"state", state}};
}

// The base version equals the one in editor(); the two must be changed together.
json confirmation() {
  return json{{"editingGeneration", kGeneration},
              {"clientDraftId", kDraft},
              {"confirmationId", kOther},
              {"itemName", "週次定例"},
              {"baseVersion", 2}};
}

// The text must stay equal to kTemplateFieldErrorMessage, or the cases with valid paths would
// fail.
json fieldError(const std::string& path) {
  return json{{"path", path}, {"message", "入力内容を確認してください。"}};
}

json inventory(std::size_t count) {
  json rows = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    // 36 characters of UUID text and the terminating null.
    char id[37];
    // The index fills the first group in hexadecimal, so every row gets its own id: row 10 starts
    // with 0000000a.
    std::snprintf(id, sizeof id, "%08zx-0000-4000-8000-000000000000", i);
    rows.push_back({{"clientDraftId", id}, {"state", "LOCAL"}});
  }
  return rows;
}

// Either failure type counts as a refusal, but a BridgeFailure must also be a badFrame. Any other
// exception leaves the helper and fails the test.
bool accepted(const json& state) {
  try {
    validateTemplateEditingProjection(state);
    return true;
  } catch (const BridgeFailure& failure) {
    EXPECT_EQ(failure.kind(), BridgeFailure::Kind::badFrame);
  } catch (const TemplateDraftFailure&) {
  }
  return false;
}

TEST(TemplateEditingProjectionTest, Rows) {
  struct Case {
    const char* label;
    // A function, so each state is built inside the loop, under the trace that names its case.
    std::function<json()> state;
    bool valid;
  };
  const std::vector<Case> cases{
      {"no members", [] { return json::object(); }, true},
      {"nulls and an empty inventory",
       [] {
         return json{{"templateEditor", nullptr},
                     {"templateOperation", nullptr},
                     {"templateDeleteConfirmation", nullptr},
                     {"templateDraftInventory", json::array()}};
       },
       true},
      {"a saved editor",
       [] {
         // The unchanged baseline passes, so a refusal in the cases derived from it comes from
         // what they change.
         return json{{"templateEditor", editor()}};
       },
       true},
      {"inventory null",
       [] {
         // The other three members may be null; the inventory may be missing or an array.
         return json{{"templateDraftInventory", nullptr}};
       },
       false},
      {"inventory of 100",
       [] {
         // With the next case, pins the limit from both sides.
         return json{{"templateDraftInventory", inventory(100)}};
       },
       true},
      {"inventory of 101",
       [] {
         return json{{"templateDraftInventory", inventory(101)}};
       },
       false},
      {"inventory with a repeated draft",
       [] {
         json rows = inventory(2);
         // Both rows are valid alone; the repetition is the fault.
         rows[1]["clientDraftId"] = rows[0]["clientDraftId"];
         return json{{"templateDraftInventory", rows}};
       },
       false},
      {"acknowledged above draft",
       [] {
         json e = editor();
         // One above the draftSeq of 4.
         e["acknowledgedSeq"] = 5;
         return json{{"templateEditor", e}};
       },
       false},
      {"unverified with fields",
       [] {
         json e = editor();
         // The fields stay in place, which this state forbids.
         e["saveState"] = "ACCESS_UNVERIFIED";
         return json{{"templateEditor", e}};
       },
       false},
      {"unverified, hidden",
       [] {
         return json{{"templateEditor", hidden(editor(), "ACCESS_UNVERIFIED")}};
       },
       true},
      {"hidden for no reason",
       [] {
         // Passes the editor's own rules and fails for want of an operation or an access state.
         return json{{"templateEditor", hidden(editor(), "UNKNOWN")}};
       },
       false},
      {"hidden but selectable",
       [] {
         json e = hidden(editor(), "ACCESS_UNVERIFIED");
         // Undoes one of the flags hidden() cleared.
         e["canSelect"] = true;
         return json{{"templateEditor", e}};
       },
       false},
      {"copy pending while saving",
       [] {
         // The same hidden fields as above are accepted here, because the copy explains them.
         return json{{"templateEditor", hidden(editor(), "SAVING")},
                     {"templateOperation", operation("COPY", "PENDING")}};
       },
       true},
      {"copy pending with fields shown",
       [] {
         json e = editor();
         // The flags and state already suit a pending copy, so the visible fields decide.
         e["canSelect"] = e["canDelete"] = false;
         e["saveState"] = "UNKNOWN";
         return json{{"templateEditor", e}, {"templateOperation", operation("COPY", "PENDING")}};
       },
       false},
      {"deletion clean-up",
       [] {
         return json{{"templateEditor", hidden(editor(), "ERROR")},
                     {"templateOperation", operation("DELETE", "CLEANUP")}};
       },
       true},
      {"clean-up while unknown",
       [] {
         // A clean-up goes with ERROR; UNKNOWN would fit a deletion still pending.
         return json{{"templateEditor", hidden(editor(), "UNKNOWN")},
                     {"templateOperation", operation("DELETE", "CLEANUP")}};
       },
       false},
      {"pending deletion with fields shown",
       [] {
         // The counterpart of the copy case: a pending deletion may leave the fields visible.
         json e = editor();
         e["canSelect"] = e["canDelete"] = false;
         e["saveState"] = "UNKNOWN";
         return json{{"templateEditor", e}, {"templateOperation", operation("DELETE", "PENDING")}};
       },
       true},
      {"operation without an editor",
       [] {
         return json{{"templateOperation", operation("DELETE", "PENDING")}};
       },
       false},
      {"operation for another editor",
       [] {
         json op = operation("DELETE", "PENDING");
         // The generation still matches, so one differing id is enough to refuse.
         op["clientDraftId"] = kOther;
         json e = editor();
         e["canSelect"] = e["canDelete"] = false;
         return json{{"templateEditor", e}, {"templateOperation", op}};
       },
       false},
      {"confirmation",
       [] {
         return json{{"templateEditor", editor()}, {"templateDeleteConfirmation", confirmation()}};
       },
       true},
      {"confirmation without an editor",
       [] {
         return json{{"templateDeleteConfirmation", confirmation()}};
       },
       false},
      {"confirmation with an operation",
       [] {
         json e = editor();
         // Lets the operation pass its own check, leaving the clash with the confirmation to
         // refuse the state.
         e["canSelect"] = e["canDelete"] = false;
         return json{{"templateEditor", e},
                     {"templateOperation", operation("DELETE", "PENDING")},
                     {"templateDeleteConfirmation", confirmation()}};
       },
       false},
      {"confirmation of another version",
       [] {
         json c = confirmation();
         // The editor is at version 2, so the question was asked about another version.
         c["baseVersion"] = 3;
         return json{{"templateEditor", editor()}, {"templateDeleteConfirmation", c}};
       },
       false},
      {"confirmation name of 101 scalars",
       [] {
         json c = confirmation();
         std::string name;
         // Counted in scalars, one more than the 100 allowed.
         for (int i = 0; i < 101; ++i) name += "名";
         c["itemName"] = name;
         return json{{"templateEditor", editor()}, {"templateDeleteConfirmation", c}};
       },
       false},
      {"conflict with base fields null",
       [] {
         json e = editor();
         e["saveState"] = "CONFLICT";
         // Two of the three field objects are valid; a null in the third is enough to refuse.
         e["conflict"] = {{"serverVersion", 3},
                          {"baseFields", nullptr},
                          {"serverFields", wireFields()},
                          {"localFields", wireFields()}};
         return json{{"templateEditor", e}};
       },
       false},
      {"conflict object",
       [] {
         json e = editor();
         e["saveState"] = "CONFLICT";
         e["conflict"] = {{"serverVersion", 3},
                          {"baseFields", wireFields()},
                          {"serverFields", wireFields()},
                          {"localFields", wireFields()}};
         return json{{"templateEditor", e}};
       },
       true},
      {"129 field errors",
       [] {
         json e = editor();
         // Each entry is valid in itself, so the count decides; the next case shows that 128
         // entries, and repeated paths, are accepted.
         for (int i = 0; i < 129; ++i) e["fieldErrors"].push_back(fieldError("name"));
         return json{{"templateEditor", e}};
       },
       false},
      {"128 field errors",
       [] {
         json e = editor();
         for (int i = 0; i < 128; ++i) e["fieldErrors"].push_back(fieldError("name"));
         return json{{"templateEditor", e}};
       },
       true},
      {"field error with another message",
       [] {
         json e = editor();
         // The path is valid; the differing text is refused.
         e["fieldErrors"].push_back({{"path", "name"}, {"message", "エラー"}});
         return json{{"templateEditor", e}};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // EXPECT lets the loop go on, so one run reports all failing cases.
    EXPECT_EQ(accepted(c.state()), c.valid);
  }
}

// Puts one path at a time into an otherwise valid editor. The section rows pin the index range at
// 59 and 60, refuse a leading zero, and require both an index and a known member.
TEST(TemplateEditingProjectionTest, FieldErrorPaths) {
  struct Case {
    const char* path;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{{"name", true},
                                         {"compiled", true},
                                         {"sections", true},
                                         {"modelPolicy.modelId", true},
                                         {"modelPolicy.mode", true},
                                         {"sections.0.title", true},
                                         {"sections.59.title", true},
                                         {"sections.60.title", false},
                                         {"sections.05.title", false},
                                         {"sections.3", false},
                                         {"sections.3.body", false},
                                         {"Name", false},
                                         {"modelPolicy.id", false},
                                         {"sections..title", false}}) {
    SCOPED_TRACE(c.path);
    json e = editor();
    e["fieldErrors"].push_back(fieldError(c.path));
    EXPECT_EQ(accepted(json{{"templateEditor", e}}), c.valid);
  }
}

}  // namespace template_editing_projection_test
}  // namespace norvale
