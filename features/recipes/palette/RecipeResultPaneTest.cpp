#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/chat/rules/FakeChatCoordinator.h"
#include "features/chat/rules/FakeChatHost.h"
#include "features/recipes/palette/RecipeResultPane.h"

namespace norvale {
namespace {

using nlohmann::json;

constexpr const char* kTicket = "16fd2706-8baf-433b-82eb-8c7fada847da";

class FakeEnvironment final : public RecipeResultPaneEnvironment {
 public:
  explicit FakeEnvironment(ManualExecutor& executor) : executor_(executor) {}

  bool mayShow = true;
  bool counting = true;
  bool shell = true;
  std::string session = "client-1|user|workspace|1";
  std::map<std::string, std::shared_ptr<ChatCoordinator>> results;
  // The shell's answers to inert requests, in order; kept until answered.
  std::vector<std::pair<bool, std::function<void(bool)>>> inertRequests;
  std::vector<std::shared_ptr<FakeChatHost>> hosts;
  bool hostFails = false;
  std::vector<std::string> statuses;
  int publishes = 0;
  int syncs = 0;
  int focuses = 0;

  bool resultMayShow() const override { return mayShow; }
  bool commandsCount() const override { return counting; }
  std::shared_ptr<ChatCoordinator> currentResult(const std::string& ticket) const override {
    auto found = results.find(ticket);
    return found == results.end() ? nullptr : found->second;
  }
  std::string identity() const override { return session; }
  bool shellPresent() const override { return shell; }
  void setShellInert(bool inert, std::function<void(bool)> answer) override {
    inertRequests.emplace_back(inert, std::move(answer));
  }
  std::shared_ptr<ChatHost> makeHost() override {
    if (hostFails) throw std::runtime_error("no pane");
    hosts.push_back(std::make_shared<FakeChatHost>(executor_));
    return hosts.back();
  }
  void synchronizeDocumentModality() override { ++syncs; }
  void showStatus(const std::string& text) override {
    statuses.push_back(text);
    ++publishes;
  }
  void publishShell() override { ++publishes; }
  void focusRecipeResult() override { ++focuses; }

  // Answers the oldest open inert request.
  void answerInert(bool confirmed) {
    ASSERT_FALSE(inertRequests.empty());
    auto answer = std::move(inertRequests.front().second);
    inertRequests.erase(inertRequests.begin());
    answer(confirmed);
    executor_.runUntilIdle();
  }

 private:
  ManualExecutor& executor_;
};

class RecipeResultPaneTest : public ::testing::Test {
 public:
  RecipeResultPaneTest() {
    chat = std::make_shared<FakeChatCoordinator>(ChatScope::workspace(), ChatResume{},
                                                 ChatCoordinatorClosures{});
    chat->state["draftRevision"] = 4;
    chat->state["epoch"] = 2;
    environment.results[kTicket] = chat;
  }

  // Shows the pane and confirms the shell went inert.
  FakeChatHost& shown() {
    pane.show(kTicket, chat);
    environment.answerInert(true);
    EXPECT_TRUE(pane.shown());
    return *environment.hosts.back();
  }

  ChatCommand chatCommand(const std::string& action, std::int64_t epoch = 2) {
    return ChatCommand{epoch, action, json::object()};
  }

  ManualExecutor executor;
  FakeEnvironment environment{executor};
  std::optional<std::string> opening;
  bool closing = false;
  bool releasing = false;
  RecipeResultPane pane{environment, opening, closing, releasing};
  std::shared_ptr<FakeChatCoordinator> chat;
  std::vector<bool> completions;
  std::function<void(bool)> record = [this](bool closed) { completions.push_back(closed); };
};

TEST_F(RecipeResultPaneTest, OpensOnlyForTheCurrentResultOnceTheShellIsInert) {
  auto other = std::make_shared<FakeChatCoordinator>(ChatScope::workspace(), ChatResume{},
                                                     ChatCoordinatorClosures{});
  pane.show(kTicket, other);  // not the palette's result chat
  environment.mayShow = false;
  pane.show(kTicket, chat);  // the screen is claimed by something else
  EXPECT_TRUE(environment.inertRequests.empty());
  environment.mayShow = true;

  pane.show(kTicket, chat);
  ASSERT_TRUE(opening);
  ASSERT_EQ(environment.inertRequests.size(), 1u);
  EXPECT_TRUE(environment.inertRequests[0].first);
  pane.show(kTicket, chat);  // one opening at a time
  EXPECT_EQ(environment.inertRequests.size(), 1u);
  environment.answerInert(true);
  EXPECT_FALSE(opening);
  ASSERT_EQ(environment.hosts.size(), 1u);
  FakeChatHost& host = *environment.hosts[0];
  EXPECT_EQ(host.calls, (std::vector<std::string>{"show note active"}));
  ASSERT_EQ(host.published.size(), 1u);
  EXPECT_EQ(host.published[0], chat->state);
  // The chat's news reach the pane and the screen.
  const int before = environment.publishes;
  chat->state["busy"] = true;
  chat->hooks.onUpdate(chat->state);
  EXPECT_EQ(host.published.size(), 2u);
  EXPECT_GT(environment.publishes, before);
  pane.show(kTicket, chat);  // one pane at a time
  EXPECT_TRUE(environment.inertRequests.empty());
}

TEST_F(RecipeResultPaneTest, AnOpeningThatComesTooLateOrFailsLeavesNoPane) {
  struct Case {
    const char* name;
    std::function<void(RecipeResultPaneTest&)> meanwhile;
    bool confirmed;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"shell refused to go inert", [](auto&) {}, false, nullptr},
      {"screen left", [](auto& t) { t.environment.counting = false; }, true, nullptr},
      {"session changed", [](auto& t) { t.environment.session = "client-2"; }, true, nullptr},
      {"result replaced", [](auto& t) { t.environment.results.clear(); }, true, nullptr},
      {"chat gone",
       [](auto& t) {
         t.environment.results.clear();
         t.chat.reset();
       },
       true, nullptr},
      {"no pane can be made", [](auto& t) { t.environment.hostFails = true; }, true,
       "実行結果を開けませんでした。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Fresh : RecipeResultPaneTest {
      void TestBody() override {}
    } t;
    t.pane.show(kTicket, t.chat);
    c.meanwhile(t);
    const int syncs = t.environment.syncs;
    t.environment.answerInert(c.confirmed);
    EXPECT_FALSE(t.pane.shown());
    EXPECT_FALSE(t.opening);
    EXPECT_GT(t.environment.syncs, syncs);
    if (c.status) {
      EXPECT_EQ(t.environment.statuses, (std::vector<std::string>{c.status}));
    } else {
      EXPECT_TRUE(t.environment.statuses.empty());
    }
  }
}

TEST_F(RecipeResultPaneTest, CommandsCountOnlyUnderTheChatsEpochAndOnlyForThisRun) {
  FakeChatHost& host = shown();
  host.listener->command(chatCommand("SEND"));
  host.listener->command(chatCommand("SEND", 1));  // an older epoch
  host.listener->command(chatCommand("SELECT_THREAD"));
  host.listener->command(chatCommand("NEW_THREAD"));
  ASSERT_EQ(chat->handled.size(), 1u);
  EXPECT_EQ(chat->handled[0].action, "SEND");
  environment.counting = false;  // settings opened over the screen
  host.listener->command(chatCommand("STOP"));
  EXPECT_EQ(chat->handled.size(), 1u);
  environment.counting = true;

  host.listener->command(chatCommand("CLOSE", 7));
  EXPECT_FALSE(closing);
  host.answer = FakeChatHost::Answer::never;
  host.listener->command(chatCommand("CLOSE"));
  EXPECT_TRUE(closing);
  // Typing on abandons the close; the page's late answer is dropped.
  host.listener->command(chatCommand("SEND"));
  EXPECT_FALSE(closing);
  EXPECT_EQ(chat->handled.size(), 2u);
  executor.advance(std::chrono::seconds(1));
  executor.runUntilIdle();
  EXPECT_TRUE(pane.shown());
  EXPECT_TRUE(environment.inertRequests.empty());
}

TEST_F(RecipeResultPaneTest, ClosingKeepsTheDraftAndWaitsForTheShell) {
  FakeChatHost& host = shown();
  host.receipt = ChatNavigationReceipt{"追加の質問", 2};
  pane.close(record);
  executor.runUntilIdle();
  EXPECT_TRUE(closing);
  EXPECT_TRUE(releasing);
  EXPECT_EQ(chat->kept.draft, "追加の質問");
  // The draft kept by the close itself moved the revision: still closes.
  EXPECT_EQ(chat->state["draftRevision"], 5);
  ASSERT_EQ(environment.inertRequests.size(), 1u);
  EXPECT_FALSE(environment.inertRequests[0].first);
  EXPECT_TRUE(completions.empty());
  environment.answerInert(true);
  EXPECT_EQ(completions, (std::vector<bool>{true}));
  EXPECT_FALSE(pane.shown());
  EXPECT_TRUE(host.closed);
  EXPECT_FALSE(closing);
  EXPECT_FALSE(releasing);
  EXPECT_EQ(environment.focuses, 1);
  pane.close(record);  // nothing left to close
  EXPECT_EQ(completions, (std::vector<bool>{true, true}));
}

TEST_F(RecipeResultPaneTest, ACloseThatCannotConfirmTheDraftKeepsThePane) {
  struct Case {
    const char* name;
    std::function<void(RecipeResultPaneTest&, FakeChatHost&)> arrange;
    std::function<void(RecipeResultPaneTest&)> beforeRelease;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"chat still working", [](auto& t, auto&) { t.chat->leavable = false; }, nullptr,
       "実行状況または添付の処理を確認してから閉じてください。"},
      {"page answers nothing", [](auto&, auto& host) { host.receipt.reset(); }, nullptr,
       "入力を確定してから閉じてください。"},
      {"page answers under another epoch",
       [](auto&, auto& host) {
         host.receipt = ChatNavigationReceipt{"x", 1};
       },
       nullptr, "入力を確定してから閉じてください。"},
      {"draft moved while the page answered",
       [](auto& t, auto& host) {
         host.answer = FakeChatHost::Answer::late;
         t.pane.close(t.record);
         t.chat->typed();
       },
       nullptr, "入力を確定してから閉じてください。"},
      {"draft moved before the shell came back", [](auto&, auto&) {},
       [](auto& t) { t.chat->typed(); }, nullptr},
      {"shell refused to come back", [](auto&, auto&) {}, [](auto&) {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Fresh : RecipeResultPaneTest {
      void TestBody() override {}
    } t;
    FakeChatHost& host = t.shown();
    host.receipt = ChatNavigationReceipt{"下書き", 2};
    c.arrange(t, host);
    if (t.completions.empty() && !t.closing) t.pane.close(t.record);
    t.executor.advance(std::chrono::seconds(1));
    t.executor.runUntilIdle();
    if (c.beforeRelease) {
      ASSERT_EQ(t.environment.inertRequests.size(), 1u);
      c.beforeRelease(t);
      t.environment.answerInert(std::string(c.name) != "shell refused to come back");
    }
    EXPECT_EQ(t.completions, (std::vector<bool>{false}));
    EXPECT_TRUE(t.pane.shown());
    EXPECT_FALSE(host.closed);
    EXPECT_FALSE(t.closing);
    EXPECT_FALSE(t.releasing);
    if (c.status) {
      EXPECT_EQ(t.environment.statuses, (std::vector<std::string>{c.status}));
    } else {
      EXPECT_TRUE(t.environment.statuses.empty());
    }
    // The user may close again.
    t.chat->leavable = true;
    host.answer = FakeChatHost::Answer::atOnce;
    host.receipt = ChatNavigationReceipt{"下書き", 2};
    t.pane.close(t.record);
    t.executor.runUntilIdle();
    t.environment.answerInert(true);
    EXPECT_EQ(t.completions.back(), true);
  }
}

TEST_F(RecipeResultPaneTest, APaneThatFailsOrClosesItselfIsForgotten) {
  FakeChatHost& host = shown();
  host.listener->failed("CHAT_STARTUP_TIMEOUT");
  EXPECT_FALSE(pane.shown());
  EXPECT_TRUE(host.closed);
  EXPECT_EQ(
      environment.statuses,
      (std::vector<std::string>{"実行結果を開けませんでした。レシピ一覧から開き直してください。"}));
  // The chat still tells the screen about itself.
  const int before = environment.publishes;
  chat->hooks.onUpdate(chat->state);
  EXPECT_EQ(environment.publishes, before + 1);

  FakeChatHost& again = shown();
  again.listener->closed();
  EXPECT_FALSE(pane.shown());
  pane.dismiss();
  FakeChatHost& third = shown();
  pane.dismiss();
  EXPECT_TRUE(third.closed);
  EXPECT_FALSE(pane.shown());
}

}  // namespace
}  // namespace norvale
