/*
 * Checks when the presenter opens, keeps and closes the mine chat as updateMineChat is called
 * again and again, like a tick. Each test sets the fake environment, ticks, and reads the result
 * from the factory's hosts and coordinators and from the presenter's slot. The rules covered are
 * that obstacles delay an opening but do not close an open chat, that a failed opening waits for a
 * new binding, and that a draft outlives closing but not a new login.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/FakeChatPaneFactory.h"
#include "features/chat/rules/FakeChatPresenterEnvironment.h"

namespace norvale {
namespace mine_chat_test {

using json = nlohmann::json;
using Env = FakeChatPresenterEnvironment;

// The constructor sets up the screen and view but does not tick, so each test decides what is in
// place before the first opening.
class MineChatTest : public ::testing::Test {
 public:
  ManualExecutor executor_;
  Env env_;
  FakeChatPaneFactory factory_{executor_};
  ChatPresenter presenter_{executor_, env_, factory_};

  MineChatTest() {
    env_.screen = ShellScreen::list;
    env_.view = HomeListView::mine;
  }

  bool mineShown() const {
    // The scope is empty while no chat is open, so it is tested before its kind is read.
    return presenter_.chatScope() && presenter_.chatScope()->kind() == ChatScope::Kind::mine;
  }
};

TEST_F(MineChatTest, TheMineViewOpensItsChatInAnIdleSlotAndLeavingTheViewClosesIt) {
  env_.view = HomeListView::all;
  presenter_.updateMineChat();
  EXPECT_TRUE(factory_.hosts.empty());

  env_.view = HomeListView::mine;
  presenter_.updateMineChat();
  ASSERT_TRUE(mineShown());
  ASSERT_EQ(factory_.hosts.size(), 1u);
  EXPECT_EQ(factory_.hosts[0]->calls.back(), "showInline");
  const auto slot = presenter_.mineChatProjection();
  ASSERT_TRUE(slot);
  // The projection is what the list gets to draw: an idle slot starts 112 high at revision 1,
  // under the same token as the presenter's own slot.
  EXPECT_EQ((*slot)["height"], 112);
  EXPECT_EQ((*slot)["mode"], "IDLE");
  EXPECT_EQ((*slot)["revision"], 1);
  EXPECT_EQ((*slot)["token"], presenter_.folderChatPresentation()->token);
  EXPECT_EQ(presenter_.chatScopeKey(),
            std::string("7:") + Env::kUser + ":" + Env::kWorkspace + "|owner-1/1|MINE");

  // A second tick changes nothing.
  presenter_.updateMineChat();
  EXPECT_EQ(factory_.hosts.size(), 1u);

  env_.view = HomeListView::all;
  presenter_.updateMineChat();
  // Leaving the view takes down all of it in one tick: panel, slot, host and projection.
  EXPECT_FALSE(presenter_.chatPanel());
  EXPECT_FALSE(presenter_.folderChatPresentation());
  EXPECT_TRUE(factory_.hosts[0]->closed);
  EXPECT_FALSE(presenter_.mineChatProjection());
}

// Each case runs on its own presenter, because the chat it ends with stays open and would spoil
// the next case.
TEST_F(MineChatTest, AnythingInTheWayHoldsTheOpeningBackWithoutClosingAnything) {
  struct Case {
    const char* name;
    std::function<void(Env&, bool)> set;
  };
  const std::vector<Case> cases = {
      {"settings", [](Env& e, bool on) { e.settings = on; }},
      {"recording", [](Env& e, bool on) { e.recording = on; }},
      {"sheet or panel", [](Env& e, bool on) { e.surface = on; }},
      {"note panel", [](Env& e, bool on) { e.notePanel = on; }},
      {"note panel opening", [](Env& e, bool on) { e.notePanelStarting = on; }},
      {"recipe entry", [](Env& e, bool on) { e.recipeEntry = on; }},
      {"folder entry", [](Env& e, bool on) { e.folderEntry = on; }},
      {"window hidden", [](Env& e, bool on) { e.windowVisible = !on; }},
      {"session refreshing", [](Env& e, bool on) { e.refreshing = on; }},
  };
  for (const Case& c : cases) {
    ManualExecutor executor;
    Env env;
    env.screen = ShellScreen::list;
    env.view = HomeListView::mine;
    FakeChatPaneFactory factory{executor};
    ChatPresenter presenter{executor, env, factory};
    c.set(env, true);
    for (int tick = 0; tick < 3; ++tick) presenter.updateMineChat();
    EXPECT_TRUE(factory.hosts.empty()) << c.name;
    EXPECT_FALSE(presenter.folderChatPresentation()) << c.name;
    // The first tick after the obstacle goes opens the chat, so being held back is not remembered
    // as a failed opening.
    c.set(env, false);
    presenter.updateMineChat();
    ASSERT_EQ(factory.hosts.size(), 1u) << c.name;
    // Once open, the same obstacle leaves it open.
    c.set(env, true);
    presenter.updateMineChat();
    EXPECT_TRUE(presenter.chatPanel()) << c.name;
    EXPECT_FALSE(factory.hosts[0]->closed) << c.name;
  }

  // Another chat pane shown: no mine chat beside it.
  env_.screen = ShellScreen::note;
  presenter_.showChat(ChatScope::meeting(Env::kNote), Env::kWorkspace, true);
  env_.screen = ShellScreen::list;
  presenter_.updateMineChat();
  // The one host is the meeting chat's. The tick neither adds a second nor replaces the scope.
  EXPECT_EQ(factory_.hosts.size(), 1u);
  EXPECT_EQ(presenter_.chatScope(), ChatScope::meeting(Env::kNote));
}

TEST_F(MineChatTest, ASignedOutSessionClosesItButARefreshingOneKeepsIt) {
  presenter_.updateMineChat();
  ASSERT_TRUE(mineShown());
  // A refresh holds back an opening but does not end an open chat; losing the usable session does,
  // even with the refresh still marked.
  env_.refreshing = true;
  presenter_.updateMineChat();
  EXPECT_TRUE(mineShown());
  env_.usable = false;
  presenter_.updateMineChat();
  EXPECT_FALSE(mineShown());
  EXPECT_TRUE(factory_.hosts[0]->closed);
}

TEST_F(MineChatTest, AFailureIsNotRetriedUntilTheBindingChanges) {
  factory_.failHost = true;
  presenter_.updateMineChat();
  EXPECT_TRUE(factory_.hosts.empty());
  EXPECT_FALSE(presenter_.folderChatPresentation()) << "no slot left behind";
  EXPECT_EQ(presenter_.mineChatFailedBinding(), presenter_.mineChatBinding());
  // The binding that failed is remembered, and ticks that find the same binding do nothing.
  for (int tick = 0; tick < 10; ++tick) presenter_.updateMineChat();
  EXPECT_TRUE(factory_.hosts.empty());

  struct Case {
    const char* name;
    std::function<void(Env&)> change;
  };
  const std::vector<Case> cases = {
      {"request generation", [](Env& e) { ++e.generation; }},
      {"context epoch", [](Env& e) { ++e.contextEpoch; }},
      {"session lifetime", [](Env& e) { e.lifetime = "owner-1/2"; }},
      {"client", [](Env& e) { e.clientSerial = 8; }},
  };
  for (const Case& c : cases) {
    ManualExecutor executor;
    Env env;
    env.screen = ShellScreen::list;
    env.view = HomeListView::mine;
    FakeChatPaneFactory factory{executor};
    ChatPresenter presenter{executor, env, factory};
    factory.failHost = true;
    presenter.updateMineChat();
    // The fake's failure flag is never cleared, yet the tick after the change gets a host, so the
    // flag fails one attempt. A retry on this second tick would therefore have succeeded and shown
    // up in the hosts.
    presenter.updateMineChat();
    EXPECT_TRUE(factory.hosts.empty()) << c.name;
    c.change(env);
    presenter.updateMineChat();
    EXPECT_EQ(factory.hosts.size(), 1u) << c.name;
  }
}

TEST_F(MineChatTest, ReopeningResumesTheDraftWithinTheSessionButNotAfterANewLogin) {
  presenter_.updateMineChat();
  ASSERT_EQ(factory_.coordinators.size(), 1u);
  // The draft is written to the first coordinator. Closing and reopening builds a second one, so
  // finding the text there proves it was carried over.
  factory_.coordinators[0]->kept.draft = "自分の議事録から";
  env_.view = HomeListView::all;
  presenter_.updateMineChat();
  // A reload of the list does not start the conversation over.
  ++env_.generation;
  ++env_.contextEpoch;
  env_.view = HomeListView::mine;
  presenter_.updateMineChat();
  ASSERT_EQ(factory_.coordinators.size(), 2u);
  EXPECT_EQ(factory_.coordinators[1]->kept.draft, "自分の議事録から");

  env_.view = HomeListView::all;
  presenter_.updateMineChat();
  // A new session lifetime is the one thing that differs from the reopening above besides the
  // reload counters, and it makes the third coordinator start with an empty draft.
  env_.lifetime = "owner-2/1";
  env_.view = HomeListView::mine;
  presenter_.updateMineChat();
  ASSERT_EQ(factory_.coordinators.size(), 3u);
  EXPECT_EQ(factory_.coordinators[2]->kept.draft, "");
}

TEST_F(MineChatTest, TheSlotIsNullWhileSettingsAreOpenOrTheViewIsNotCurrent) {
  presenter_.updateMineChat();
  ASSERT_TRUE(presenter_.mineChatProjection());
  env_.settings = true;
  EXPECT_FALSE(presenter_.mineChatProjection());
  // The projection alone goes away. The chat stays open behind the settings, so closing them can
  // bring the slot back.
  EXPECT_TRUE(presenter_.chatPanel());
  env_.settings = false;
  env_.workspaceID = "c0ffee00-1234-4abc-9def-0123456789ac";
  EXPECT_FALSE(presenter_.mineChatProjection());
}

}  // namespace mine_chat_test
}  // namespace norvale
