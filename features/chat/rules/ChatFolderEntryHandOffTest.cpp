/*
 * Checks how the hand-off tells the pane and coordinator it was built with from those shown when
 * it is asked. Each case builds the hand-off over one pair, swaps what the fixture shows, and then
 * compares stillShown() with the expected answer. The draft hand-over itself is not exercised
 * here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/chat/rules/ChatFolderEntryHandOff.h"
#include "features/chat/rules/ChatScope.h"
#include "features/chat/rules/FakeChatCoordinator.h"
#include "features/chat/rules/FakeChatHost.h"

namespace norvale {
namespace {

// The panes and coordinators a switch may find shown: two of each, so that
// a replaced one is told from the one the switch began with.
struct Shown {
  // Declared before the panes because their initialisers use it; members are initialised in this
  // order.
  ManualExecutor executor;
  // These arrays keep every pane and coordinator alive for the whole case, so the hand-off's weak
  // pointers never expire. A false answer therefore comes from comparing identities or from a
  // null, not from a destroyed object.
  std::shared_ptr<ChatHost> panes[2] = {std::make_shared<FakeChatHost>(executor),
                                        std::make_shared<FakeChatHost>(executor)};
  std::shared_ptr<ChatCoordinator> chats[2] = {
      std::make_shared<FakeChatCoordinator>(ChatScope::mine(), ChatResume{},
                                            ChatCoordinatorClosures{}),
      std::make_shared<FakeChatCoordinator>(ChatScope::mine(), ChatResume{},
                                            ChatCoordinatorClosures{})};
  std::shared_ptr<ChatHost> pane;
  std::shared_ptr<ChatCoordinator> chat;
};

TEST(ChatFolderEntryHandOff, IsStillShownOnlyWhileTheSamePaneAndCoordinatorAreShown) {
  struct Case {
    const char* name;
    int paneBefore, chatBefore;  // -1: none shown
    int paneNow, chatNow;
    bool stillShown;
  };
  const std::vector<Case> cases = {
      {"no chat then and none now", -1, -1, -1, -1, true},
      {"the same pane and coordinator", 0, 0, 0, 0, true},
      {"the chat closed", 0, 0, -1, -1, false},
      {"another pane over the same coordinator", 0, 0, 1, 0, false},
      {"another coordinator in the same pane", 0, 0, 0, 1, false},
      {"a chat opened since", -1, -1, 0, 0, false},
      {"a pane whose coordinator came since", 0, -1, 0, 0, false},
      {"a coordinator whose pane went", 0, 0, -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shown t;
    const auto pick = [](auto& of, int index) { return index < 0 ? nullptr : of[index]; };
    t.pane = pick(t.panes, c.paneBefore);
    t.chat = pick(t.chats, c.chatBefore);
    // The callback captures the fixture by reference and reads it when called, so it reports the
    // pair assigned below, while the constructor has already taken the earlier one.
    ChatFolderEntryHandOff handOff(t.pane, t.chat, [&t] { return std::make_pair(t.pane, t.chat); });
    t.pane = pick(t.panes, c.paneNow);
    t.chat = pick(t.chats, c.chatNow);
    EXPECT_EQ(handOff.stillShown(), c.stillShown);
  }
}

}  // namespace
}  // namespace norvale
