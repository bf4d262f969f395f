/*
 * Runs the trap against a fake environment made of two lambdas over local variables. Each hold is
 * tried once with a release that lets go and once with one that refuses, checking the question's
 * wording, its way out, the result passed back and whether the trap still asks afterwards.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "features/folders/glue/FolderQuitTrap.h"

namespace norvale {
namespace folder_quit_trap_test {

using Hold = FolderQuitTrap::Hold;

// Each hold of the folders screen says what holds the quit and offers its
// way out, or only says it; a way out clears the trap only when it let go.
TEST(FolderQuitTrap, SaysWhatHoldsTheQuitAndOffersItsWayOut) {
  struct Case {
    Hold hold;
    const char* message;
    const char* way;  // none: only said
  };
  // One row per `Hold` enumerator. A new enumerator needs a row here, since the loop covers just
  // what is listed.
  const std::vector<Case> cases = {
      {Hold::changeUnconfirmed, "フォルダーの変更を確認できません", "破棄して終了"},
      {Hold::changePending, "フォルダーの保存結果を確認しています", nullptr},
      {Hold::dialogOpen, "フォルダーの編集画面が開いています", "閉じて終了"},
      {Hold::writeUnconfirmed, "資料の保存結果を確認できません", "破棄して終了"},
      {Hold::writePending, "資料の保存結果を確認しています", nullptr},
      {Hold::unsavedText, "保存していないテキストがあります", "破棄して終了"},
      {Hold::documentsDialog, "資料の画面が開いています", "閉じて終了"},
      {Hold::documentsLoading, "資料を読み込んでいます", "やめて終了"},
  };
  for (const Case& c : cases) {
    for (const bool lets : {true, false}) {
      // Both lambdas capture `now` by reference, so a release that lets go changes what the trap
      // hears the next time it asks.
      std::optional<Hold> now = c.hold;
      std::vector<Hold> released;
      FolderQuitTrap trap({[&] { return now; },
                           [&](Hold hold) {
                             released.push_back(hold);
                             if (lets) now.reset();
                             return lets;
                           }});
      std::optional<QuitQuestion> question = trap.quitQuestion();
      ASSERT_TRUE(question) << c.message;
      EXPECT_EQ(question->message, c.message);
      EXPECT_FALSE(question->reason.empty()) << c.message;
      EXPECT_FALSE(question->keepsWork) << "no way out keeps the work: " << c.message;
      if (c.way == nullptr) {
        EXPECT_TRUE(question->waysOut.empty()) << c.message;
        // A hold without a way out has nothing to release, so the rest of the round does not apply
        // to it.
        continue;
      }
      ASSERT_EQ(question->waysOut.size(), 1u) << c.message;
      EXPECT_EQ(question->waysOut[0].label, c.way);
      EXPECT_TRUE(released.empty()) << "asking changes nothing";
      std::vector<QuitWayOutResult> results;
      question->waysOut[0].take([&](QuitWayOutResult result) { results.push_back(result); });
      // Comparing whole vectors checks the count as well as the value: one release, for the hold
      // shown, and below it one result.
      EXPECT_EQ(released, std::vector<Hold>{c.hold});
      EXPECT_EQ(results, std::vector<QuitWayOutResult>{lets ? QuitWayOutResult::cleared
                                                            : QuitWayOutResult::refused})
          << c.message;
      // With `lets` true the hold was reset and the trap is silent; with `lets` false the same
      // hold raises a question again.
      EXPECT_EQ(trap.quitQuestion().has_value(), !lets);
    }
  }
  // With no hold at all the trap asks nothing, whatever its release would answer.
  FolderQuitTrap idle({[] { return std::optional<Hold>(); }, [](Hold) { return false; }});
  EXPECT_FALSE(idle.quitQuestion());
}

}  // namespace folder_quit_trap_test
}  // namespace norvale
