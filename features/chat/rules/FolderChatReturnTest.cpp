/*
 * Exercises settleFolderChatReturn(), by which a folder's chat is settled and closed before a
 * route away from it is committed. The fixture binds a folder chat through fake hosts and
 * coordinators, and settle() runs the call with two callbacks: one says whether the return is
 * still wanted, the other commits the route and says whether it landed. The tests set how the page
 * answers, then check the result, the number of commits, the status texts and which chat is shown
 * afterwards. Two of them run the call as a spawned task so that they can change things while it
 * waits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskTesting.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/FakeChatPaneFactory.h"
#include "features/chat/rules/FakeChatPresenterEnvironment.h"

namespace norvale {
namespace folder_chat_return_test {

using json = nlohmann::json;

constexpr char kFolder[] = "00000000-0000-4000-8000-0000000000f1";
constexpr char kNotConfirmed[] =
    "入力の確定と元の画面への移動を確認できません。現在のフォルダーを保持しています。"
    "（確認コード: CHAT_CLOSE_NOT_CONFIRMED）";

// The folders screen open on kFolder, its chat shown with a page that
// started, at chat epoch 1 and draft revision 4.
class FolderChatReturnTest : public ::testing::Test {
 public:
  ManualExecutor executor_;
  FakeChatPresenterEnvironment env_;
  FakeChatPaneFactory factory_{executor_};
  ChatPresenter presenter_{executor_, env_, factory_};
  bool current_ = true;
  int commits_ = 0;
  bool lands_ = true;

  FolderChatReturnTest() {
    env_.screen = ShellScreen::folders;
    // Sets the folder's context without binding it, so a test that never calls bind() runs with no
    // chat.
    env_.folder = FolderChatContext{kFolder, "企画", 3, true};
    env_.folders = json{{"revision", 5}, {"modal", "NONE"}};
  }

  void bind() {
    presenter_.bindFolderChat(env_.folder);
    // Written after the binding, because flow() looks up a coordinator the factory has recorded by
    // then; with none, at() throws. Receipts in the tests carry epoch 1 to match this state and 2
    // to mismatch it.
    flow().state = json{{"epoch", 1}, {"draftRevision", 4}};
  }
  FakeChatHost& host(std::size_t i = 0) { return *factory_.hosts.at(i); }
  FakeChatCoordinator& flow(std::size_t i = 0) { return *factory_.coordinators.at(i); }
  bool asked(std::size_t i, const char* call) {
    const auto& calls = host(i).calls;
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  bool settle() {
    return runTaskForTesting(executor_,
                             presenter_.settleFolderChatReturn([this] { return current_; },
                                                               [this] {
                                                                 ++commits_;
                                                                 return lands_;
                                                               }));
  }
};

TEST_F(FolderChatReturnTest, WithoutAnyChatTheRouteCommitsAtOnce) {
  for (const bool lands : {true, false}) {
    lands_ = lands;
    EXPECT_EQ(settle(), lands);
  }
  // One commit for each value of lands_, as a route that did not land was still attempted.
  EXPECT_EQ(commits_, 2);
  current_ = false;
  EXPECT_FALSE(settle());
  EXPECT_EQ(commits_, 2) << "a return no longer current commits nothing";
  EXPECT_TRUE(env_.statuses.empty());
}

// Refusals before anything is asked of the page: no commit, no word, the
// chat left as it is.
TEST_F(FolderChatReturnTest, AnotherChatOrABusyChatRefusesAtOnce) {
  struct Case {
    const char* name;
    std::function<void(FolderChatReturnTest&)> arrange;
  };
  const std::vector<Case> cases = {
      {"a workspace chat is open",
       [](FolderChatReturnTest& t) {
         // Replaces the folder chat bound by the round, so the chat on screen is not the one the
         // return is about.
         t.presenter_.closeChat(false);
         t.env_.screen = ShellScreen::list;
         t.presenter_.showChat(ChatScope::workspace(), t.env_.workspace(), false);
       }},
      {"the chat is sending", [](FolderChatReturnTest& t) { t.flow(0).leavable = false; }},
      {"a send is pending",
       [](FolderChatReturnTest& t) { t.flow(0).kept.sendIntent = ChatSendIntent{}; }},
      {"another departure runs",
       [](FolderChatReturnTest& t) {
         t.host(0).answer = FakeChatHost::Answer::never;
         t.presenter_.deferFolderChatDeparture([] {});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    presenter_.closeChat(false);
    env_.screen = ShellScreen::folders;
    // Emptied so that host(0) and flow(0) mean the chat bound in this round and not one from an
    // earlier case.
    factory_.hosts.clear();
    factory_.coordinators.clear();
    bind();
    c.arrange(*this);
    env_.statuses.clear();
    const auto panel = presenter_.chatPanel();
    // The page may already have been asked by the arranged departure, so the count before settle()
    // is the base, not zero.
    const std::size_t asks =
        std::count(host(0).calls.begin(), host(0).calls.end(), std::string("prepareNavigation"));
    EXPECT_FALSE(settle());
    EXPECT_EQ(commits_, 0);
    EXPECT_EQ(presenter_.chatPanel(), panel);
    EXPECT_EQ(
        std::count(host(0).calls.begin(), host(0).calls.end(), std::string("prepareNavigation")),
        static_cast<std::ptrdiff_t>(asks));
    EXPECT_TRUE(env_.statuses.empty());
    executor_.advance(std::chrono::milliseconds(600));
  }
}

TEST_F(FolderChatReturnTest, TheHandedOverDraftIsKeptAndTheChatClosesBeforeTheRoute) {
  bind();
  // The receipt's epoch 1 equals the one in the coordinator's state; its text becomes the kept
  // draft and takes draftRevision from 4 to 5.
  host().receipt = ChatNavigationReceipt{"予算の件", 1};
  // Stays empty if the commit is never called, so the comparison below tells a missing commit from
  // one made with the chat still open.
  std::optional<bool> closedAtCommit;
  const bool landed = runTaskForTesting(
      executor_, presenter_.settleFolderChatReturn([] { return true; },
                                                   [&] {
                                                     closedAtCommit = host().closed;
                                                     return true;
                                                   }));
  EXPECT_TRUE(landed);
  EXPECT_EQ(closedAtCommit, std::optional<bool>(true));
  EXPECT_EQ(flow().kept.draft, "予算の件");
  EXPECT_EQ(flow().state["draftRevision"], 5) << "the adopted text raised the revision";
  EXPECT_TRUE(asked(0, "releaseNavigation"));
  EXPECT_FALSE(presenter_.folderChatDeparture());
  EXPECT_FALSE(presenter_.chatPanel());
  EXPECT_TRUE(env_.statuses.empty());
}

// The page posts what was typed in its last moments just before it answers:
// the draft that moved to the very text it answers with is no change behind
// the barrier's back, while another text is.
TEST_F(FolderChatReturnTest, TheKeystrokesThePagePostsAsItAnswersDoNotRefuseTheReturn) {
  for (const bool sameText : {true, false}) {
    SCOPED_TRACE(sameText ? "the posted text is the answer" : "another text was posted");
    presenter_.closeChat(false);
    factory_.hosts.clear();
    factory_.coordinators.clear();
    env_.statuses.clear();
    commits_ = 0;
    bind();
    host().answer = FakeChatHost::Answer::late;
    host().receipt = ChatNavigationReceipt{"予算の件", 1};
    // While the page is asked (it answers after 300 ms), its draft arrives.
    executor_.postAfter(ClockKind::uptime, std::chrono::milliseconds(100), [this, sameText] {
      // Both rounds raise the revision from 4 to 5 at 100 ms, before the answer at 300 ms. With
      // "予算の件" the draft equals the receipt and the route commits once; with "別の件" it differs,
      // nothing commits and a status is shown.
      flow().kept.draft = sameText ? "予算の件" : "別の件";
      flow().state["draftRevision"] = 5;
    });
    EXPECT_EQ(settle(), sameText);
    EXPECT_EQ(commits_, sameText ? 1 : 0);
    EXPECT_EQ(env_.statuses.empty(), sameText);
  }
}

// Once the page was asked, a failure keeps the folder: the barrier is
// released, the user told, and the folder's chat bound again.
TEST_F(FolderChatReturnTest, AFailedSettlementKeepsTheFolderAndBindsItsChatAgain) {
  struct Case {
    const char* name;
    std::function<void(FolderChatReturnTest&)> arrange;
    bool commits;
  };
  const std::vector<Case> cases = {
      {"the page answers nothing",
       [](FolderChatReturnTest& t) { t.host(0).answer = FakeChatHost::Answer::never; }, false},
      {"the page answers for another epoch",
       [](FolderChatReturnTest& t) {
         // Epoch 2 against the state's 1, so the answer does not count for this chat.
         t.host(0).receipt = ChatNavigationReceipt{"x", 2};
       },
       false},
      {"the route does not land", [](FolderChatReturnTest& t) { t.lands_ = false; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    presenter_.closeChat(false);
    factory_.hosts.clear();
    factory_.coordinators.clear();
    env_.statuses.clear();
    commits_ = 0;
    lands_ = true;
    bind();
    // Kept to compare with the token afterwards: without a commit it must be the same, after one
    // it must differ.
    const std::string token = presenter_.folderChatPresentation()->token;
    c.arrange(*this);
    EXPECT_FALSE(settle());
    EXPECT_EQ(commits_, c.commits ? 1 : 0);
    EXPECT_TRUE(asked(0, "releaseNavigation"));
    EXPECT_FALSE(presenter_.folderChatDeparture());
    EXPECT_EQ(env_.statuses, std::vector<std::string>{kNotConfirmed});
    // Shown still, or, once the commit had closed it, bound anew.
    ASSERT_TRUE(presenter_.folderChatPresentation());
    EXPECT_EQ(presenter_.folderChatPresentation()->token != token, c.commits);
    EXPECT_EQ(presenter_.chatScope(), ChatScope::folder(kFolder));
    EXPECT_TRUE(presenter_.chatPanel());
  }
}

TEST_F(FolderChatReturnTest, AChatReboundWhileThePageAnswersRefusesTheRoute) {
  bind();
  host().answer = FakeChatHost::Answer::late;
  bool settled = false;
  std::optional<bool> result;
  TaskScope scope(executor_);
  // A lambda coroutine keeps its captures in the lambda object, not in its frame, so run is a
  // named local that lives until the task has settled. The task is spawned, not run to its end,
  // because the test has to act while it waits.
  auto run = [&]() -> Task<void> {
    result = co_await presenter_.settleFolderChatReturn([] { return true; },
                                                        [this] {
                                                          ++commits_;
                                                          return true;
                                                        });
    settled = true;
  };
  scope.spawn(run());
  // Lets the task start and reach its wait for the page's late answer, so the binding below comes
  // in the middle of the settlement.
  executor_.runUntilIdle();
  // The folder's context moved on: its chat is bound anew meanwhile.
  env_.folder->folderEpoch = 4;
  presenter_.bindFolderChat(env_.folder);
  executor_.runUntil([&] { return settled; });
  EXPECT_EQ(result, std::optional<bool>(false));
  EXPECT_EQ(commits_, 0);
  // The return was still wanted the whole time, so the refusal comes from the rebinding, and the
  // user is told.
  EXPECT_EQ(env_.statuses, std::vector<std::string>{kNotConfirmed});
}

TEST_F(FolderChatReturnTest, AReturnNoLongerWantedEndsWithoutAWordOrARebinding) {
  bind();
  host().answer = FakeChatHost::Answer::late;
  bool settled = false;
  std::optional<bool> result;
  TaskScope scope(executor_);
  auto run = [&]() -> Task<void> {
    result = co_await presenter_.settleFolderChatReturn([this] { return current_; },
                                                        [this] {
                                                          ++commits_;
                                                          return true;
                                                        });
    settled = true;
  };
  scope.spawn(run());
  executor_.runUntilIdle();
  // Changed while the page has yet to answer; the callback reads the member at each call, so the
  // next one returns false.
  current_ = false;
  executor_.runUntil([&] { return settled; });
  EXPECT_EQ(result, std::optional<bool>(false));
  EXPECT_EQ(commits_, 0);
  EXPECT_TRUE(env_.statuses.empty());
  EXPECT_EQ(factory_.hosts.size(), 1u) << "not bound again";
}

TEST_F(FolderChatReturnTest, APageThatNeverStartedIsClosedWithoutBeingAsked) {
  bind();
  host().ready = false;
  // With this answer a settlement that asked the page would fail, as in the case of a page that
  // answers nothing, so the true result itself shows it was not asked.
  host().answer = FakeChatHost::Answer::never;
  EXPECT_TRUE(settle());
  EXPECT_EQ(commits_, 1);
  EXPECT_FALSE(asked(0, "prepareNavigation"));
  EXPECT_FALSE(presenter_.chatPanel());
}

}  // namespace folder_chat_return_test
}  // namespace norvale
