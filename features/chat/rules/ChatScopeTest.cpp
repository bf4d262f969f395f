/*
 * Checks scope values by their results: the keys and the equality that tell scopes apart, and the
 * wire object that a scope must recognise again. Two fixed ids, kA before kB in ascending order,
 * make the sorted order of a selection visible in the expected texts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/chat/rules/ChatScope.h"

namespace norvale {
namespace chat_scope_test {

constexpr char kWorkspace[] = "c0ffee00-1234-4abc-9def-0123456789ab";
constexpr char kA[] = "00000000-0000-4000-8000-00000000000a";
constexpr char kB[] = "00000000-0000-4000-8000-00000000000b";

TEST(ChatScope, KeysNameTheKindAndIdsWithinTheWorkspace) {
  // The selection is frozen sorted and lower-cased, so its key does not
  // depend on the order or case the notes were picked in.
  const auto notes = SelectedNoteSet::make({"00000000-0000-4000-8000-00000000000B", kA});
  // Stops the test here if no set was made, since notes is dereferenced below.
  ASSERT_TRUE(notes);
  struct Case {
    ChatScope scope;
    std::string key;
  };
  // The workspace and personal scopes have no ids, so their expected keys end right after the
  // second colon.
  const std::vector<Case> cases = {
      {ChatScope::meeting(kA), std::string(kWorkspace) + ":MEETINGS:" + kA},
      {ChatScope::selected(*notes), std::string(kWorkspace) + ":SELECTED:" + kA + "," + kB},
      {ChatScope::folder(kB), std::string(kWorkspace) + ":FOLDER:" + kB},
      {ChatScope::workspace(), std::string(kWorkspace) + ":WORKSPACE:"},
      {ChatScope::mine(), std::string(kWorkspace) + ":MINE:"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.scope.key(kWorkspace), c.key);
}

TEST(ChatScope, EqualByKindAndIds) {
  EXPECT_EQ(ChatScope::meeting(kA), ChatScope::meeting(kA));
  EXPECT_NE(ChatScope::meeting(kA), ChatScope::meeting(kB));
  EXPECT_NE(ChatScope::meeting(kA), ChatScope::folder(kA));
  EXPECT_NE(ChatScope::workspace(), ChatScope::mine());
  const auto one = SelectedNoteSet::make({kA});
  ASSERT_TRUE(one);
  // Both hold the single id kA, so the kind alone makes them unequal.
  EXPECT_NE(ChatScope::selected(*one), ChatScope::meeting(kA));
}

TEST(ChatScope, SendsASelectionAsMeetingsAndMatchesOnlyItsOwnThreads) {
  const auto two = SelectedNoteSet::make({kA, kB});
  ASSERT_TRUE(two);
  const ChatScope scope = ChatScope::selected(*two);
  const nlohmann::json wire = {{"kind", "MEETINGS"}, {"ids", {kA, kB}}};
  EXPECT_EQ(scope.wire(), wire);
  // The count comes from size() and is unsigned, while the expected 2 is signed; the JSON library
  // compares the numbers by value.
  EXPECT_EQ(scope.context(), nlohmann::json({{"kind", "SELECTED"}, {"count", 2}}));
  EXPECT_EQ(scope.readyText(), "選択した2件のノートについて質問できます。");
  struct Case {
    ChatScope scope;
    nlohmann::json object;
    bool matches;
  };
  // The reversed pair matches because a selection is compared as a set, while SELECTED is refused
  // because selections travel as MEETINGS. The last two rows hold a wrong type, ids as a string
  // and kind as a number, and must give false, not throw.
  const std::vector<Case> cases = {
      {scope, wire, true},
      {scope, {{"kind", "MEETINGS"}, {"ids", {kB, kA}}}, true},
      {scope, {{"kind", "SELECTED"}, {"ids", {kA, kB}}}, false},
      {scope, {{"kind", "MEETINGS"}, {"ids", {kA, kB}}, {"extra", 1}}, false},
      {ChatScope::meeting(kA), {{"kind", "MEETINGS"}, {"ids", {kA}}}, true},
      {ChatScope::meeting(kA), {{"kind", "MEETINGS"}, {"ids", {kB}}}, false},
      {ChatScope::workspace(), {{"kind", "WORKSPACE"}, {"ids", nlohmann::json::array()}}, true},
      {ChatScope::workspace(), {{"kind", "WORKSPACE"}, {"ids", {kA}}}, false},
      {ChatScope::mine(), {{"kind", "MINE"}, {"ids", "none"}}, false},
      {ChatScope::folder(kA), {{"kind", 1}, {"ids", {kA}}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.scope.matches(c.object), c.matches) << c.object;
  EXPECT_EQ(ChatScope::workspace().context(),
            nlohmann::json({{"kind", "WORKSPACE"}, {"count", 0}}));
}

}  // namespace chat_scope_test
}  // namespace norvale
