#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/chat/rules/FakeChatCoordinator.h"
#include "features/chat/rules/FakeChatHost.h"
#include "features/recipes/palette/RecipeEntryHandOff.h"

namespace norvale {
namespace {

TEST(RecipeEntryHandOff, TheDraftIsKeptOnlyUnderTheChatsEpochAndRevision) {
  struct Case {
    const char* name;
    std::function<void(FakeChatHost&, FakeChatCoordinator&)> arrange;
    // Runs while the page is answering.
    std::function<void(FakeChatCoordinator&, bool& current, bool& shown)> meanwhile;
    const char* outcome;  // "proceed", "refuse" or "nothing"
  };
  const std::vector<Case> cases = {
      {"the page hands over its draft", [](auto&, auto&) {}, [](auto&, bool&, bool&) {}, "proceed"},
      {"no answer", [](auto& host, auto&) { host.answer = FakeChatHost::Answer::never; },
       [](auto&, bool&, bool&) {}, "refuse"},
      {"answer under another epoch",
       [](auto& host, auto&) {
         host.receipt = ChatNavigationReceipt{"下書き", 9};
       },
       [](auto&, bool&, bool&) {}, "refuse"},
      {"the draft moved meanwhile", [](auto&, auto&) {},
       [](auto& chat, bool&, bool&) { chat.typed(); }, "refuse"},
      {"the chat is busy", [](auto&, auto& chat) { chat.leavable = false; },
       [](auto&, bool&, bool&) {}, "refuse"},
      {"another chat shown meanwhile", [](auto&, auto&) {},
       [](auto&, bool&, bool& shown) { shown = false; }, "refuse"},
      {"the entry was replaced", [](auto&, auto&) {},
       [](auto&, bool& current, bool&) { current = false; }, "nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor executor;
    auto host = std::make_shared<FakeChatHost>(executor);
    host->answer = FakeChatHost::Answer::late;
    host->receipt = ChatNavigationReceipt{"まだ送っていない質問", 1};
    auto chat = std::make_shared<FakeChatCoordinator>(ChatScope::workspace(), ChatResume{},
                                                      ChatCoordinatorClosures{});
    c.arrange(*host, *chat);
    bool current = true;
    bool shown = true;
    std::vector<std::string> outcomes;
    handOffChatDraft(
        host, chat, [&] { return current; },
        [&](const ChatHost& h, const ChatCoordinator& k) {
          return shown && &h == host.get() && &k == chat.get();
        },
        [&] { outcomes.push_back("proceed"); }, [&] { outcomes.push_back("refuse"); });
    c.meanwhile(*chat, current, shown);
    executor.advance(std::chrono::seconds(1));
    executor.runUntilIdle();
    if (std::string(c.outcome) == "nothing") {
      EXPECT_TRUE(outcomes.empty());
    } else {
      EXPECT_EQ(outcomes, (std::vector<std::string>{c.outcome}));
    }
    EXPECT_EQ(chat->kept.draft == "まだ送っていない質問", std::string(c.outcome) == "proceed");
  }
}

}  // namespace
}  // namespace norvale
