/*
 * Drives a real ChatPresenter against fakes to pin down how the inline mine chat gets its height
 * and its place on screen. Height reports and coordinator updates change the slot's mode, height
 * and revision. Anchor requests ask the environment where that slot lies, and their replies set
 * the host's frame. A reply counts only while the slot and surroundings it was asked for still
 * hold, so the tests change state between a request and its completion. The fixture opens the chat
 * first, so every test starts from slot revision 1 in idle mode.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/FakeChatPaneFactory.h"
#include "features/chat/rules/FakeChatPresenterEnvironment.h"

namespace norvale {
namespace folder_chat_slot_test {

using json = nlohmann::json;
using Env = FakeChatPresenterEnvironment;

// Differs from kConversation by its empty message list alone, and that is what makes the slot
// idle.
const json kStarter = {
    {"scopeContext", {{"kind", "MINE"}}}, {"messages", json::array()}, {"canStop", false}};
const json kConversation = {{"scopeContext", {{"kind", "MINE"}}},
                            {"messages", json::array({{{"role", "user"}}})},
                            {"canStop", false}};

// The mine chat shown inline on the home list, its slot at 112 "IDLE".
class FolderChatSlotTest : public ::testing::Test {
 public:
  // The presenter is built from the three members above it, so it is declared last and destroyed
  // first.
  ManualExecutor executor_;
  Env env_;
  FakeChatPaneFactory factory_{executor_};
  ChatPresenter presenter_{executor_, env_, factory_};

  void SetUp() override {
    env_.screen = ShellScreen::list;
    env_.view = HomeListView::mine;
    presenter_.updateMineChat();
    // A fatal check, because host() and flow() below index the first entry of the factory's lists.
    ASSERT_EQ(factory_.hosts.size(), 1u);
    host().calls.clear();
  }

  FakeChatHost& host() { return *factory_.hosts.at(0); }
  FakeChatCoordinator& flow() { return *factory_.coordinators.at(0); }
  const FolderChatPresentation& slot() { return *presenter_.folderChatPresentation(); }

  // The page reports its heights while the chat shows `state`.
  void sized(const json& state, double desired, double minimum) {
    // The state goes in before the report, so the presenter judges the new heights against the
    // mode this state implies.
    flow().state = state;
    host().listener->folderContentSizing(desired, minimum);
  }
};

TEST_F(FolderChatSlotTest, TheSlotHeightFollowsTheModeThePagesWishAndTheWindow) {
  struct Case {
    const char* name;
    json state;
    double desired;
    double minimum;
    std::optional<double> view;  // none: no shell host
    FolderChatPresentation::Mode mode;
    double height;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr auto kIdle = FolderChatPresentation::Mode::idle;
  constexpr auto kConversing = FolderChatPresentation::Mode::conversation;
  // Idle takes the larger of 112 and the least height. A conversation takes the wished height,
  // held to at most 600 and at most the window less 96, but never under 88. A 500 window thus caps
  // a wish of 700 at 404, and a 150 window would leave 54, so the floor of 88 wins.
  const std::vector<Case> cases = {
      {"idle, least 300", kStarter, 260, 300, 700, kIdle, 300},
      {"idle, least 0 stays at the floor", kStarter, 260, 0, 700, kIdle, 112},
      {"conversation up to the ceiling", kConversation, 1000, 0, 700, kConversing, 600},
      {"conversation as wished", kConversation, 300, 0, 700, kConversing, 300},
      {"conversation in a short window", kConversation, 300, 0, 150, kConversing, 88},
      {"conversation wished below the floor", kConversation, 80, 0, 700, kConversing, 88},
      {"conversation within the window", kConversation, 700, 0, 500, kConversing, 404},
      {"conversation without a shell", kConversation, 300, 0, std::nullopt, kConversing, 88},
      {"a size that is not a number", kConversation, nan, nan, 700, kConversing, 88},
      {"idle with a least size that is not a number", kStarter, nan, nan, 700, kIdle, 112},
  };
  for (const Case& c : cases) {
    // A case without a view also gets a view height of 0, so no height from the case before leaks
    // into it.
    env_.shellHost = c.view.has_value();
    env_.viewHeight = c.view.value_or(0);
    // Start each case from the conversation's other side so the mode
    // always lands.
    sized(c.mode == kIdle ? kConversation : kStarter, 200, 0);
    // Without the switch of mode just before, a height within 0.5 of the last case's would not be
    // published and the old slot would be compared.
    sized(c.state, c.desired, c.minimum);
    EXPECT_EQ(slot().mode, c.mode) << c.name;
    EXPECT_DOUBLE_EQ(slot().height, c.height) << c.name;
    // The wish is kept as reported, not as clamped: 1000 stays 1000 while the slot is 600 high. A
    // wish that is not a number is stored as 0.
    EXPECT_EQ(presenter_.folderChatDesiredHeight(), std::isnan(c.desired) ? 0 : c.desired)
        << c.name;
  }
}

TEST_F(FolderChatSlotTest, OnlyAVisibleChangePublishesAndOnlyAModeChangeHidesThePane) {
  env_.viewHeight = 900;
  sized(kConversation, 300, 0);
  // Opening gave revision 1, and the change from idle to conversation makes it 2 and sends one
  // empty frame, which hides the pane until it is placed again.
  ASSERT_EQ(slot().revision, 2);
  EXPECT_EQ(host().frames, (std::vector<std::optional<UIRect>>{std::nullopt}));
  const int published = env_.published;

  // A step of exactly 0.5 is too small to publish, so the slot keeps 300 and its revision.
  sized(kConversation, 300.5, 0);
  EXPECT_EQ(slot().revision, 2);
  EXPECT_DOUBLE_EQ(slot().height, 300);
  EXPECT_EQ(env_.published, published);

  // The distance is taken from the published 300, not from the last report of 300.5. That makes it
  // 0.6, enough to publish; measured from 300.5 it would be 0.1 and slow growth could go
  // unnoticed.
  sized(kConversation, 300.6, 0);
  EXPECT_EQ(slot().revision, 3);
  EXPECT_DOUBLE_EQ(slot().height, 300.6);
  EXPECT_EQ(env_.published, published + 1);
  EXPECT_EQ(host().frames.size(), 1u) << "a height change alone keeps the pane";

  // The chat's own updates size the slot too.
  host().frames.clear();
  // The coordinator's stored state still holds the conversation here, so the idle mode has to come
  // from the state handed to the hook.
  flow().hooks.onUpdate(kStarter);
  EXPECT_EQ(slot().mode, FolderChatPresentation::Mode::idle);
  EXPECT_EQ(slot().revision, 4);
  EXPECT_EQ(host().frames, (std::vector<std::optional<UIRect>>{std::nullopt}));
  EXPECT_EQ(presenter_.mineChatProjection(), slot().wire());
}

TEST_F(FolderChatSlotTest, TheAnchorPlacesThePaneAndRefreshesInFlightFoldIntoOne) {
  presenter_.refreshFolderChatAnchor();
  ASSERT_EQ(env_.anchorRequests.size(), 1u);
  // The request names the exact slot it asks about, which lets a late reply be told from a current
  // one.
  const json identity = {{"contextEpoch", 1},
                         {"folderEpoch", 1},
                         {"projectionRevision", 1},
                         {"slotToken", slot().token},
                         {"slotRevision", 1}};
  EXPECT_EQ(env_.anchorRequests[0].identity, identity);

  // Three refreshes while one request is out leave a single repeat, sent when that request
  // completes. The repeat's own reply then finds nothing pending and clears the ticket.
  for (int i = 0; i < 3; ++i) presenter_.refreshFolderChatAnchor();
  EXPECT_EQ(env_.anchorRequests.size(), 1u);
  const UIRect box{10, 400, 600, 112};
  env_.anchorRequests[0].completion(box);
  EXPECT_EQ(host().frames, (std::vector<std::optional<UIRect>>{box}));
  ASSERT_EQ(env_.anchorRequests.size(), 2u) << "exactly one repeat";
  env_.anchorRequests[1].completion(box);
  EXPECT_EQ(env_.anchorRequests.size(), 2u);
  EXPECT_FALSE(presenter_.folderChatAnchorTicket());
}

TEST_F(FolderChatSlotTest, AnAnchorReplyAfterASlotChangeIsDroppedWithItsRepeat) {
  presenter_.refreshFolderChatAnchor();
  presenter_.refreshFolderChatAnchor();
  // Moves the slot to revision 2 while the request for revision 1 is out and a repeat is waiting.
  // The mode change itself hides the pane, so the frames are cleared to see what the reply alone
  // does.
  sized(kConversation, 300, 0);
  host().frames.clear();
  env_.anchorRequests[0].completion(UIRect{0, 0, 10, 10});
  EXPECT_TRUE(host().frames.empty());
  EXPECT_EQ(env_.anchorRequests.size(), 1u);
  // The next refresh asks again at once.
  presenter_.refreshFolderChatAnchor();
  EXPECT_EQ(env_.anchorRequests.size(), 2u);
}

// Unlike a reply for an outdated slot revision, which leaves the frame alone, these replies
// actively hide the pane, since the place it had can no longer be relied on.
TEST_F(FolderChatSlotTest, AReplyForAnotherSlotShellOrWindowOrACoveredChatHidesThePane) {
  struct Case {
    const char* name;
    std::function<void(FolderChatSlotTest&)> change;
  };
  const std::vector<Case> cases = {
      {"context epoch", [](auto& t) { ++t.env_.contextEpoch; }},
      {"another shell host", [](auto& t) { t.env_.shellSerial = 2; }},
      {"another window", [](auto& t) { t.env_.windowSerial = 2; }},
      {"settings opened", [](auto& t) { t.env_.settings = true; }},
      {"recording panel", [](auto& t) { t.env_.recording = true; }},
      {"note panel", [](auto& t) { t.env_.notePanel = true; }},
  };
  for (const Case& c : cases) {
    // Every value a case can change is put back first, so each one fails the reply by its own
    // change alone.
    env_.contextEpoch = 1;
    env_.shellSerial = 1;
    env_.windowSerial = 1;
    env_.settings = env_.recording = env_.notePanel = false;
    env_.anchorRequests.clear();
    host().frames.clear();
    presenter_.refreshFolderChatAnchor();
    ASSERT_EQ(env_.anchorRequests.size(), 1u) << c.name;
    c.change(*this);
    env_.anchorRequests[0].completion(UIRect{1, 2, 3, 4});
    EXPECT_EQ(host().frames, (std::vector<std::optional<UIRect>>{std::nullopt})) << c.name;
  }

  // A covered chat asks nothing and stays hidden.
  env_.contextEpoch = 1;
  env_.settings = true;
  env_.anchorRequests.clear();
  host().frames.clear();
  presenter_.refreshFolderChatAnchor();
  EXPECT_TRUE(env_.anchorRequests.empty());
  EXPECT_EQ(host().frames, (std::vector<std::optional<UIRect>>{std::nullopt}));
}

// Each payload but the first differs from the slot shown in one field, so each field is proven to
// be compared by itself.
TEST_F(FolderChatSlotTest, ALayoutReportRefreshesTheAnchorOnlyForTheSlotShown) {
  const FolderChatLayoutPayload shown{{1, 1}, slot().token, 1};
  const auto with = [&shown](const std::function<void(FolderChatLayoutPayload&)>& change) {
    FolderChatLayoutPayload layout = shown;
    change(layout);
    return layout;
  };
  struct Case {
    const char* name;
    FolderChatLayoutPayload layout;
    bool refreshes;
  };
  const std::vector<Case> cases = {
      {"the slot shown", shown, true},
      {"another slot revision", with([](auto& l) { l.slotRevision = 2; }), false},
      {"another token", with([](auto& l) { l.slotToken = "00000000-0000-4000-8000-0000000000c9"; }),
       false},
      {"another folder epoch", with([](auto& l) { l.position.folderEpoch = 2; }), false},
      {"another projection revision", with([](auto& l) { l.position.projectionRevision = 2; }),
       false},
  };
  for (const Case& c : cases) {
    env_.anchorRequests.clear();
    presenter_.folderChatLayout(c.layout);
    EXPECT_EQ(env_.anchorRequests.size(), c.refreshes ? 1u : 0u) << c.name;
    // Completing the request ends it. Left in flight, it would swallow the later refreshes, and
    // the cases expecting no request would pass for the wrong reason.
    if (!env_.anchorRequests.empty()) env_.anchorRequests[0].completion(std::nullopt);
  }
}

TEST_F(FolderChatSlotTest, ClosingTheChatDropsTheAnchorInFlight) {
  presenter_.refreshFolderChatAnchor();
  presenter_.closeChat(false);
  EXPECT_FALSE(presenter_.folderChatAnchorTicket());
  host().frames.clear();
  // The fake still holds the completion after the close, so calling it shows that a late reply
  // does not move the closed pane.
  env_.anchorRequests[0].completion(UIRect{1, 2, 3, 4});
  EXPECT_TRUE(host().frames.empty());
}

}  // namespace folder_chat_slot_test
}  // namespace norvale
