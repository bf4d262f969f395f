/*
 * Checks the slot's starter test, ownership and JSON forms on plain values, with no pane or
 * service. Each case starts from something accepted and changes one thing, so a failure points at
 * the single rule behind it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/folders/rules/FolderChatPresentation.h"

namespace norvale {
namespace folder_chat_presentation_test {

using json = nlohmann::json;

// A mine chat that passes every starter check, with each flag written out so that a case can flip
// or erase it.
json starter() {
  return {{"scopeContext", {{"kind", "MINE"}}}, {"recipeResult", false},   {"expanded", false},
          {"messages", json::array()},          {"historyHasMore", false}, {"canStop", false}};
}

TEST(FolderChatPresentation, AStarterIsAnInlineChatWithNothingInIt) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool starter;
  };
  // The first two cases show that both inline scopes are accepted; each later one breaks a single
  // condition.
  const std::vector<Case> cases = {
      {"mine, empty", [](json&) {}, true},
      {"folder, empty", [](json& s) { s["scopeContext"]["kind"] = "FOLDER"; }, true},
      {"the note chat", [](json& s) { s["scopeContext"]["kind"] = "MEETINGS"; }, false},
      {"a message",
       [](json& s) {
         s["messages"].push_back({{"id", "m"}});
       },
       false},
      {"no message list", [](json& s) { s.erase("messages"); }, false},
      {"expanded", [](json& s) { s["expanded"] = true; }, false},
      {"a recipe result", [](json& s) { s["recipeResult"] = true; }, false},
      {"older history", [](json& s) { s["historyHasMore"] = true; }, false},
      {"can stop", [](json& s) { s["canStop"] = true; }, false},
      // Not saying whether it can stop counts as busy.
      {"canStop missing", [](json& s) { s.erase("canStop"); }, false},
      {"no scope", [](json& s) { s.erase("scopeContext"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case, so changes do not add up.
    json state = starter();
    c.change(state);
    EXPECT_EQ(FolderChatPresentation::isStarter(state), c.starter);
  }
  // A state that is not an object is refused before any key is looked up.
  EXPECT_FALSE(FolderChatPresentation::isStarter(json::array()));
}

TEST(FolderChatPresentation, TheMineSlotBelongsToOneClientLifetimeUserAndWorkspace) {
  FolderChatPresentation slot;
  slot.token = "00000000-0000-4000-8000-000000000001";
  slot.client = 3;
  slot.lifetime = "owner/2";
  slot.actor = "u";
  slot.workspace = "w";
  EXPECT_TRUE(slot.ownsMine(3, "owner/2", "u", "w"));
  // Each of these calls differs from the accepted one in one argument, so a comparison dropped
  // from ownsMine() would show here.
  EXPECT_FALSE(slot.ownsMine(4, "owner/2", "u", "w"));
  EXPECT_FALSE(slot.ownsMine(3, "owner/3", "u", "w"));
  EXPECT_FALSE(slot.ownsMine(3, "owner/2", "v", "w"));
  EXPECT_FALSE(slot.ownsMine(3, "owner/2", "u", "x"));
  // The owner still matches; only the folder turns the answer to false.
  slot.folder = "f";
  EXPECT_FALSE(slot.ownsMine(3, "owner/2", "u", "w"));

  slot.revision = 4;
  slot.height = 120.5;
  // The parentheses around the expected object are needed: the macro would split its arguments at
  // commas that only braces enclose.
  EXPECT_EQ(slot.wire(),
            json({{"token", slot.token}, {"revision", 4}, {"height", 120.5}, {"mode", "IDLE"}}));
  slot.mode = FolderChatPresentation::Mode::conversation;
  EXPECT_EQ(slot.wire()["mode"], "CONVERSATION");
  slot.epoch = 9;
  // The arguments 2 and 5 differ from the slot's epoch 9 and revision 4, so a value put under the
  // wrong key would be noticed.
  EXPECT_EQ(slot.identity(2, 5), json({{"contextEpoch", 2},
                                       {"folderEpoch", 9},
                                       {"projectionRevision", 5},
                                       {"slotToken", slot.token},
                                       {"slotRevision", 4}}));
}

}  // namespace folder_chat_presentation_test
}  // namespace norvale
