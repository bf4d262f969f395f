/*
 * Tests the command rules by starting from one good payload per action and breaking it. The first
 * test adds a key and removes each key in turn, which pins the exact key sets; the second applies
 * a table of small edits, which pins the value rules. Both draw on wellFormed(), so a new action
 * needs an entry there before either test can cover it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/summaries/templates-editor/TemplateDraftFields.h"
#include "features/summaries/templates-editor/TemplateEditorWire.h"

namespace norvale {
namespace template_editor_wire_test {

using nlohmann::json;

// Lower-case and hyphenated, as the id check requires. The refused ids in ValueRules are kDraft in
// upper case and kGeneration without hyphens, so they differ in form alone.
constexpr const char* kGeneration = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kDraft = "a8098c1a-f86e-41da-a4fb-11e7e2ecc0c4";
constexpr const char* kOther = "16fd2706-8baf-433b-82eb-8c7fada847da";

// Goes through wire() so that the object has the shape fromWire reads; it serves both the commit
// payload and the merged choice.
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

// Takes its argument by value and adds the two ids that engineCommand demands of each non-opening
// action.
json identity(json more) {
  more["editingGeneration"] = kGeneration;
  more["clientDraftId"] = kDraft;
  return more;
}

// One well-formed payload per action.
std::vector<std::pair<std::string, json>> wellFormed() {
  // Several values sit on a limit on purpose: catalogRevision, compositionGeneration and the
  // selection's draftSeq are 0, acknowledgedVersion is 1, and the close's draftSeq is
  // 9007199254740991, which is 2^53 - 1, the largest accepted.
  return {
      {"NEW_TEMPLATE", json::object()},
      {"EDIT_TEMPLATE", {{"itemId", kOther}, {"itemVersion", 3}, {"catalogRevision", 0}}},
      {"COPY_TEMPLATE",
       {{"sourceId", kOther},
        {"sourceVersion", 1},
        {"name", "週次定例のコピー"},
        {"catalogRevision", 7}}},
      {"RECOVER_TEMPLATE_DRAFT", {{"clientDraftId", kDraft}}},
      {"COMMIT_TEMPLATE_DRAFT", identity({{"draftSeq", 1}, {"fields", wireFields()}})},
      {"TEMPLATE_COMPOSITION", identity({{"compositionGeneration", 0}, {"composing", true}})},
      {"RETRY_TEMPLATE_SAVE", identity(json::object())},
      {"REQUEST_DELETE_TEMPLATE", identity(json::object())},
      {"RESOLVE_TEMPLATE_CONFLICT",
       identity({{"serverVersion", 4}, {"choice", "SERVER"}, {"mergedFields", nullptr}})},
      {"CONFIRM_DELETE_TEMPLATE", identity({{"confirmationId", kOther}, {"confirmed", false}})},
      {"SELECT_EDITED_TEMPLATE", identity({{"draftSeq", 0}, {"acknowledgedVersion", 1}})},
      {"TEMPLATE_CLOSE_READY", identity({{"closeRequestId", kOther},
                                         {"draftSeq", 9007199254740991},
                                         {"compositionGeneration", 0},
                                         {"composing", false}})},
  };
}

TEST(TemplateEditorWireTest, EveryActionHasExactlyItsPayload) {
  const std::vector<std::pair<std::string, json>> commands = wellFormed();
  // Guards the loop below: an entry dropped from wellFormed() would otherwise reduce coverage
  // without a failure.
  EXPECT_EQ(commands.size(), 12u);
  for (const auto& [action, payload] : commands) {
    SCOPED_TRACE(action);
    EXPECT_TRUE(validTemplateEditorCommand(action, payload));
    json extra = payload;
    // The value is null to show that the key's presence alone causes refusal, whatever it holds.
    extra["extra"] = nullptr;
    EXPECT_FALSE(validTemplateEditorCommand(action, extra)) << "an extra key, even null";
    // Erases from a fresh copy, so the iteration over payload stays valid and just one key is
    // missing each time. NEW_TEMPLATE has no keys, so this loop does not run for it.
    for (const auto& [key, value] : payload.items()) {
      json missing = payload;
      missing.erase(key);
      EXPECT_FALSE(validTemplateEditorCommand(action, missing)) << "without " << key;
    }
  }
  // The ids here are good, so the refusal comes from the action name alone.
  EXPECT_FALSE(validTemplateEditorCommand("DELETE_TEMPLATE", identity(json::object())));
  // An empty array is empty() too, so this fails if the object check is lost.
  EXPECT_FALSE(validTemplateEditorCommand("NEW_TEMPLATE", json::array()));
}

TEST(TemplateEditorWireTest, ValueRules) {
  // One edit to the well-formed payload of `action`, with the verdict expected afterwards. An edit
  // should break a single rule, or a refusal could come from somewhere else.
  struct Case {
    const char* label;
    const char* action;
    std::function<void(json&)> change;
    bool valid;
  };
  // Accepted rows mark the near side of a limit: 2.0 passes where 1.5 fails, and 100 scalars pass
  // where 101 fail. The 2^53 row is one above the value that the close payload in wellFormed()
  // shows to be accepted.
  const std::vector<Case> cases{
      {"upper-case draft id", "RETRY_TEMPLATE_SAVE",
       [](json& p) { p["clientDraftId"] = "A8098C1A-F86E-41DA-A4FB-11E7E2ECC0C4"; }, false},
      {"unhyphenated generation", "RETRY_TEMPLATE_SAVE",
       [](json& p) { p["editingGeneration"] = "0f8fad5bd9cb469fa16570867728950e"; }, false},
      {"draftSeq 0 on a commit", "COMMIT_TEMPLATE_DRAFT", [](json& p) { p["draftSeq"] = 0; },
       false},
      {"draftSeq 2^53", "COMMIT_TEMPLATE_DRAFT",
       [](json& p) { p["draftSeq"] = 9007199254740992.0; }, false},
      {"draftSeq 2.0 reads as 2", "COMMIT_TEMPLATE_DRAFT", [](json& p) { p["draftSeq"] = 2.0; },
       true},
      {"draftSeq 1.5", "COMMIT_TEMPLATE_DRAFT", [](json& p) { p["draftSeq"] = 1.5; }, false},
      {"fields breaking a raw limit", "COMMIT_TEMPLATE_DRAFT",
       [](json& p) { p["fields"]["category"] = "team"; }, false},
      {"fields with field errors pass", "COMMIT_TEMPLATE_DRAFT",
       [](json& p) { p["fields"]["name"] = ""; }, true},
      {"composing 1", "TEMPLATE_COMPOSITION", [](json& p) { p["composing"] = 1; }, false},
      {"negative composition", "TEMPLATE_COMPOSITION",
       [](json& p) { p["compositionGeneration"] = -1; }, false},
      {"merged with fields", "RESOLVE_TEMPLATE_CONFLICT",
       [](json& p) {
         // The base payload is SERVER with null fields, so both members must change to make a
         // valid merge. The two rows that follow change one each and are refused.
         p["choice"] = "MERGED";
         p["mergedFields"] = wireFields();
       },
       true},
      {"merged without fields", "RESOLVE_TEMPLATE_CONFLICT",
       [](json& p) { p["choice"] = "MERGED"; }, false},
      {"server with fields", "RESOLVE_TEMPLATE_CONFLICT",
       [](json& p) { p["mergedFields"] = wireFields(); }, false},
      {"a third choice", "RESOLVE_TEMPLATE_CONFLICT", [](json& p) { p["choice"] = "LOCAL"; },
       false},
      {"server version 0", "RESOLVE_TEMPLATE_CONFLICT", [](json& p) { p["serverVersion"] = 0; },
       false},
      {"confirmed as text", "CONFIRM_DELETE_TEMPLATE", [](json& p) { p["confirmed"] = "true"; },
       false},
      {"copy name of ideographic spaces", "COPY_TEMPLATE", [](json& p) { p["name"] = "\u3000\n"; },
       false},
      {"copy name of 100 scalars", "COPY_TEMPLATE",
       [](json& p) {
         std::string name;
         // Each character is one scalar but three bytes in UTF-8, so this name is 300 bytes long;
         // a byte limit of 100 would refuse it.
         for (int i = 0; i < 100; ++i) name += "名";
         p["name"] = name;
       },
       true},
      {"copy name of 101 scalars", "COPY_TEMPLATE",
       [](json& p) {
         std::string name;
         for (int i = 0; i < 101; ++i) name += "名";
         p["name"] = name;
       },
       false},
      {"copy name with U+0000", "COPY_TEMPLATE",
       [](json& p) { p["name"] = std::string("a\0b", 3); }, false},
      {"edit of version 0", "EDIT_TEMPLATE", [](json& p) { p["itemVersion"] = 0; }, false},
      {"edit with boolean revision", "EDIT_TEMPLATE", [](json& p) { p["catalogRevision"] = false; },
       false},
      {"selection of version 0", "SELECT_EDITED_TEMPLATE",
       [](json& p) { p["acknowledgedVersion"] = 0; }, false},
  };
  // Indexes the good payloads by action. The at() below throws for an action that has no entry, so
  // a misspelt name in the table fails the test instead of passing as a refusal.
  std::map<std::string, json> base;
  for (const auto& [action, payload] : wellFormed()) base[action] = payload;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Copied for each case, so that one edit cannot leak into the next case on the same action.
    json payload = base.at(c.action);
    c.change(payload);
    EXPECT_EQ(validTemplateEditorCommand(c.action, payload), c.valid);
  }
  // Recovery counts as opening although it names an existing draft; a commit addresses an editor
  // that is already open.
  EXPECT_TRUE(isTemplateOpeningAction("RECOVER_TEMPLATE_DRAFT"));
  EXPECT_FALSE(isTemplateOpeningAction("COMMIT_TEMPLATE_DRAFT"));
}

}  // namespace template_editor_wire_test
}  // namespace norvale
