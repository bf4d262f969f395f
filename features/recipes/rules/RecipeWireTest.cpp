/*
 * Exercises both RecipeWire checks through tables of named or self-describing cases. Command cases
 * hold an action with its payload as JSON text, which is parsed and handed to the check. State
 * cases start from one state known to pass, change a fresh copy of it and compare the verdict, so
 * a refusal can be traced to that change. Where a change would also rule out a run, the case
 * usually turns `canRun` off too, so that the verdict does not rest on the run offer instead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "features/recipes/rules/RecipeWire.h"

namespace norvale {
namespace {

using nlohmann::json;

constexpr const char* kID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// `payload` is a std::string, not a literal pointer, because many cases join raw text with the
// result of id().
struct CommandCase {
  const char* action;
  std::string payload;
  bool accepted;
};

// Gives the quoted id followed by `rest`, which has to close the object the raw string opened: a
// payload ending in `"ticket":` plus id("}") becomes a complete object.
std::string id(const char* rest = "") {
  return std::string("\"") + kID + "\"" + rest;
}

TEST(RecipeWire, CommandPayloads) {
  // Many refusals differ from an accepted neighbour in one value. An epoch of 0 or 1.5 fails where
  // 1 passes, and an item revision of 0 fails although a list revision of 0 is fine. For WORKSPACE
  // the `id` key must be present and null; leaving it out is refused.
  const CommandCase cases[] = {
      {"LOAD_RECIPES", R"({"recipeEpoch":1,"tab":"MINE","query":"","scenario":"ALL"})", true},
      {"LOAD_RECIPES", R"({"recipeEpoch":1,"tab":"ALL","query":"","scenario":"ALL"})", false},
      {"LOAD_RECIPES", R"({"recipeEpoch":1,"tab":"MINE","query":"","scenario":"ALL","x":1})",
       false},
      {"LOAD_RECIPES", R"({"recipeEpoch":0,"tab":"MINE","query":"","scenario":"ALL"})", false},
      {"LOAD_RECIPES", R"({"recipeEpoch":1.5,"tab":"MINE","query":"","scenario":"ALL"})", false},
      {"PAGE_RECIPES", R"({"recipeEpoch":1,"revision":0,"direction":"NEXT"})", true},
      {"PAGE_RECIPE_TARGETS", R"({"recipeEpoch":1,"revision":0,"direction":"FIRST"})", false},
      {"PREVIEW_RECIPE", R"({"recipeEpoch":1,"revision":0,"id":)" + id(",\"itemRevision\":1}"),
       true},
      {"PREVIEW_RECIPE", R"({"recipeEpoch":1,"revision":0,"id":)" + id(",\"itemRevision\":0}"),
       false},
      {"SET_RECIPE_SAVED",
       R"({"recipeEpoch":1,"revision":3,"id":)" + id(",\"itemRevision\":2,\"saved\":false}"), true},
      {"SET_RECIPE_SAVED",
       R"({"recipeEpoch":1,"revision":3,"id":)" + id(",\"itemRevision\":2,\"saved\":0}"), false},
      {"SEARCH_RECIPE_TARGETS", R"({"recipeEpoch":1,"query":"会議"})", true},
      {"SELECT_RECIPE_TARGET",
       R"({"recipeEpoch":1,"targetPickerRevision":0,"kind":"FOLDER","id":)" + id("}"), true},
      {"SELECT_RECIPE_TARGET",
       R"({"recipeEpoch":1,"targetPickerRevision":0,"kind":"WORKSPACE","id":null})", true},
      {"SELECT_RECIPE_TARGET", R"({"recipeEpoch":1,"targetPickerRevision":0,"kind":"WORKSPACE"})",
       false},
      {"SELECT_RECIPE_TARGET",
       R"({"recipeEpoch":1,"targetPickerRevision":0,"kind":"MINE","id":null})", false},
      {"SELECT_RECIPE_TARGET",
       R"({"recipeEpoch":1,"targetPickerRevision":0,"kind":"MEETINGS","id":null})", false},
      {"SELECT_RECIPE_MODEL", R"({"recipeEpoch":1,"modelId":"gpt"})", true},
      {"SELECT_RECIPE_MODEL", R"({"recipeEpoch":1,"modelId":"  "})", false},
      {"RUN_RECIPE",
       R"({"recipeEpoch":1,"revision":0,"id":)" +
           id(",\"itemRevision\":1,\"targetRevision\":0,\"modelId\":\"m\"}"),
       true},
      {"RETRY_RECIPE_RUN", R"({"recipeEpoch":1,"ticket":)" + id("}"), true},
      {"OPEN_RECIPE_RESULT", R"({"recipeEpoch":1,"ticket":null})", false},
      {"RESET_RECIPE_RUN", R"({"recipeEpoch":1,"ticket":)" + id("}"), true},
      {"UNKNOWN_RECIPE_ACTION", R"({"recipeEpoch":1})", false},
      {"NEW_RECIPE", R"({"recipeEpoch":1})", false},
  };
  for (const CommandCase& c : cases) {
    // json::parse throws on malformed text, so a case expecting false must still be well-formed
    // JSON: it has to be refused by the payload rules, not by the parser.
    EXPECT_EQ(RecipeWire::command(c.action, json::parse(c.payload)), c.accepted)
        << c.action << " " << c.payload;
  }
}

// Builds an item in its version 2 shape. `canEdit` and `canCopy` belong to that version, so a
// version 1 state has to erase them again.
json recipeStateItem(const char* id, const char* target) {
  return json{{"id", id},          {"revision", 2},       {"name", "要約"},
              {"description", ""}, {"scenario", "AFTER"}, {"target", target},
              {"origin", "USER"},  {"saved", false},      {"canEdit", true},
              {"canCopy", false}};
}

constexpr const char* kOtherID = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kThirdID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A valid version-2 state that can run: a multi-note recipe in detail, the
// workspace as target and an available model.
json runnableRecipeState() {
  // The detail is the first item plus a prompt, sharing its id and target. Cases that change the
  // target of one should change the other as well.
  json detail = recipeStateItem(kID, "MULTIPLE");
  detail["prompt"] = "決定事項をまとめてください。";
  return json{
      {"schemaVersion", 2},
      {"epoch", 3},
      {"revision", 5},
      {"targetRevision", 1},
      {"active", true},
      {"loading", false},
      {"loadFailed", false},
      {"status", ""},
      {"tab", "DISCOVER"},
      {"query", ""},
      {"scenario", "ALL"},
      {"items", {recipeStateItem(kID, "MULTIPLE"), recipeStateItem(kOtherID, "SINGLE")}},
      {"canPrevious", false},
      {"canNext", true},
      {"detail", detail},
      {"saveAvailable", true},
      {"saveOperation", nullptr},
      {"selectedTarget",
       {{"kind", "WORKSPACE"},
        {"ids", json::array()},
        {"label", "現在閲覧できるワークスペースのノート"}}},
      {"contextFolderTarget", nullptr},
      {"contextMine", false},
      {"targetPicker",
       {{"revision", 2},
        {"query", ""},
        {"loading", false},
        {"status", ""},
        {"items", {{{"id", kThirdID}, {"label", "定例会議"}}}},
        {"canPrevious", false},
        {"canNext", false}}},
      {"models",
       {{{"id", "model-a"}, {"label", "標準"}, {"available", true}},
        {{"id", "model-b"}, {"label", "高速"}, {"available", false}}}},
      {"selectedModelId", "model-a"},
      {"run", {{"phase", "IDLE"}, {"ticket", nullptr}}},
      {"lastResultTicket", nullptr},
      {"canCreate", true},
      {"draftInventory", {{{"clientDraftId", kThirdID}, {"state", "LOCAL"}}}},
      {"editorOpen", false},
      {"canRun", true},
      {"canResetRun", false},
  };
}

TEST(RecipeWire, StateRules) {
  // Stops the test if the starting state is refused, since the verdicts of the cases below would
  // then say nothing about their changes.
  ASSERT_TRUE(RecipeWire::state(runnableRecipeState()));
  // Changes the recipe in both places it appears, so the list and the detail still agree. It
  // serves as a case by itself and as a first step inside others, which capture it by reference.
  const auto singleDetail = [](json& s) {
    s["detail"]["target"] = "SINGLE";
    s["items"][0]["target"] = "SINGLE";
  };
  const std::vector<std::tuple<const char*, std::function<void(json&)>, bool>> cases = {
      {"no loadFailed", [](json& s) { s.erase("loadFailed"); }, true},
      {"loadFailed 0", [](json& s) { s["loadFailed"] = 0; }, false},
      {"version 2 item without canEdit", [](json& s) { s["items"][0].erase("canEdit"); }, false},
      {"version 1 with editing keys", [](json& s) { s["schemaVersion"] = 1; }, false},
      {"version 1 without them",
       [](json& s) {
         // Version 1 is accepted only after the editing keys are gone from the state, the items
         // and the detail; the case above changes the number alone and is refused.
         s["schemaVersion"] = 1;
         for (const char* key : {"canCreate", "draftInventory", "editorOpen"}) s.erase(key);
         // The comma operator keeps both erasures inside the loop body.
         for (json& item : s["items"]) item.erase("canEdit"), item.erase("canCopy");
         s["detail"].erase("canEdit");
         s["detail"].erase("canCopy");
       },
       true},
      {"schema 3", [](json& s) { s["schemaVersion"] = 3; }, false},
      {"tab ALL", [](json& s) { s["tab"] = "ALL"; }, false},
      {"item scenario ALL", [](json& s) { s["items"][1]["scenario"] = "ALL"; }, false},
      {"21 items",
       [](json& s) {
         s["items"] = json::array();
         for (int n = 0; n < 21; ++n) {
           char id[37];
           // The counter makes each id distinct, so repetition cannot be the reason for the
           // refusal. The text is 36 characters, 8 from the counter and 28 fixed, and the buffer's
           // 37th byte holds the terminator.
           std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", n);
           s["items"].push_back(recipeStateItem(id, "SINGLE"));
         }
       },
       false},
      {"repeated item", [](json& s) { s["items"][1] = s["items"][0]; }, false},
      {"101 drafts",
       [](json& s) {
         s["draftInventory"] = json::array();
         for (int n = 0; n < 101; ++n) {
           char id[37];
           std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", n);
           s["draftInventory"].push_back({{"clientDraftId", id}, {"state", "PENDING"}});
         }
       },
       false},
      {"empty model list and choice",
       [](json& s) {
         s["models"] = json::array();
         // An empty choice is valid with an empty list, but then no model can run, so `canRun` has
         // to go as well.
         s["selectedModelId"] = "";
         s["canRun"] = false;
       },
       true},
      {"choice naming no model",
       [](json& s) {
         s["selectedModelId"] = "model-z";
         s["canRun"] = false;
       },
       false},
      {"idle run without ticket", [](json& s) { s["run"].erase("ticket"); }, false},
      {"result run without ticket",
       [](json& s) {
         // The ticket is still the null of the idle state: null suits IDLE but not RESULT, while
         // the key itself is required even when idle.
         s["run"]["phase"] = "RESULT";
         s["canRun"] = false;
       },
       false},
      {"result run, reset offered",
       [](json& s) {
         s["run"] = {{"phase", "RESULT"}, {"ticket", kOtherID}};
         s["canRun"] = false;
         s["canResetRun"] = true;
       },
       true},
      {"retry run, giving up offered",
       [](json& s) {
         s["run"] = {{"phase", "RETRY"}, {"ticket", kOtherID}};
         s["canRun"] = false;
         s["canResetRun"] = true;
       },
       true},
      {"submitting run, reset offered",
       [](json& s) {
         // Same shape as the RESULT and RETRY cases above, so the phase alone decides that a reset
         // may not be offered here.
         s["run"] = {{"phase", "SUBMITTING"}, {"ticket", kOtherID}};
         s["canRun"] = false;
         s["canResetRun"] = true;
       },
       false},
      {"reset offered while idle", [](json& s) { s["canResetRun"] = true; }, false},
      {"own notes with a folder target",
       [](json& s) {
         s["contextMine"] = true;
         s["selectedTarget"] = {{"kind", "FOLDER"}, {"ids", {kOtherID}}, {"label", "営業"}};
       },
       false},
      {"MINE outside own notes",
       [](json& s) {
         s["selectedTarget"] = {
             {"kind", "MINE"}, {"ids", json::array()}, {"label", "自分のノート"}};
       },
       false},
      {"MINE in own notes",
       [](json& s) {
         // `canRun` stays true, so this also shows that a multi-note recipe can run on the
         // person's own notes.
         s["contextMine"] = true;
         s["selectedTarget"] = {
             {"kind", "MINE"}, {"ids", json::array()}, {"label", "自分のノート"}};
       },
       true},
      {"MINE for a single-note recipe",
       [&](json& s) {
         singleDetail(s);
         s["canRun"] = false;
         s["contextMine"] = true;
         s["selectedTarget"] = {
             {"kind", "MINE"}, {"ids", json::array()}, {"label", "自分のノート"}};
       },
       false},
      {"folder target of the context",
       [](json& s) {
         s["contextFolderTarget"] = {{"id", kOtherID}, {"label", "営業"}};
         s["selectedTarget"] = {{"kind", "FOLDER"}, {"ids", {kOtherID}}, {"label", "営業"}};
       },
       true},
      {"folder target of another folder",
       [](json& s) {
         s["contextFolderTarget"] = {{"id", kOtherID}, {"label", "営業"}};
         // Only the id differs from the accepted case above; a matching label does not make up for
         // it.
         s["selectedTarget"] = {{"kind", "FOLDER"}, {"ids", {kThirdID}}, {"label", "営業"}};
       },
       false},
      {"folder target without a detail",
       [](json& s) {
         s["contextFolderTarget"] = {{"id", kOtherID}, {"label", "営業"}};
         s["selectedTarget"] = {{"kind", "FOLDER"}, {"ids", {kOtherID}}, {"label", "営業"}};
         s["detail"] = nullptr;
         // Without a detail there is no recipe to run, so the offer is withdrawn and the folder
         // target is what remains to be refused.
         s["canRun"] = false;
       },
       false},
      {"run of a single-note recipe on the workspace", singleDetail, false},
      {"run of a single-note recipe on a meeting",
       [&](json& s) {
         singleDetail(s);
         s["selectedTarget"] = {{"kind", "MEETINGS"}, {"ids", {kThirdID}}, {"label", "定例会議"}};
       },
       true},
      {"run with an unavailable model", [](json& s) { s["selectedModelId"] = "model-b"; }, false},
      {"run while the editor is open", [](json& s) { s["editorOpen"] = true; }, false},
      {"editor open, no run",
       [](json& s) {
         s["editorOpen"] = true;
         s["canRun"] = false;
       },
       true},
      {"save of another recipe",
       [](json& s) {
         // This id is in `items`, but being listed is not enough: the save has to concern the
         // recipe in `detail`.
         s["saveOperation"] = {{"itemId", kOtherID}, {"desired", true}, {"phase", "SAVING"}};
         s["canRun"] = false;
       },
       false},
      {"save of the detail",
       [](json& s) {
         s["saveOperation"] = {{"itemId", kID}, {"desired", true}, {"phase", "RETRY"}};
         s["canRun"] = false;
       },
       true},
      {"over 256 KiB",
       [](json& s) {
         for (int n = 0; n < 100; ++n) {
           s["models"].push_back({{"id", "m" + std::to_string(n)},
                                  {"label", std::string(200, '\x01')},
                                  {"available", false}});
         }
         // Drops the two original models to leave exactly 100. The selected one goes with them, so
         // the choice must be emptied.
         s["models"].erase(s["models"].begin(), s["models"].begin() + 2);
         s["selectedModelId"] = "";
         s["canRun"] = false;
         s["status"] = std::string(2000, '\x01');
         s["detail"]["prompt"] = std::string(20000, '\x01');
         // Starts at 2 because two items already exist, ending at 20, one fewer than the count
         // refused above.
         for (int n = 2; n < 20; ++n) {
           char id[37];
           std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", n);
           s["items"].push_back(recipeStateItem(id, "SINGLE"));
         }
         for (json& item : s["items"]) item["description"] = std::string(500, '\x01');
       },
       false},
  };
  for (const auto& [what, change, valid] : cases) {
    // A new state for every case keeps one change from leaking into the next.
    json state = runnableRecipeState();
    change(state);
    EXPECT_EQ(RecipeWire::state(state), valid) << what;
  }
}

}  // namespace
}  // namespace norvale
