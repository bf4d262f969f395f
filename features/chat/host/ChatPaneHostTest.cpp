#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/chat/host/ChatPaneHost.h"
#include "platform/ui/FakeChatPanelMount.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"
#include "platform/web/NavigationAction.h"

namespace norvale {
namespace chat_pane_host_test {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kPage[] = "norvale-jp-chat://bundle/index.html";

json state(std::int64_t epoch = 1) {
  return {{"epoch", epoch},          {"active", true},           {"busy", false},
          {"scopeKind", "MEETINGS"}, {"status", "準備"},         {"draft", ""},
          {"draftRevision", 1},      {"threadId", nullptr},      {"threads", json::array()},
          {"threadsHasMore", false}, {"historyHasMore", false},  {"messages", json::array()},
          {"models", json::array()}, {"selectedModelId", ""},    {"canSend", false},
          {"canStop", false},        {"stopping", false},        {"attachments", json::array()},
          {"canAttach", false},      {"composerFocused", false}, {"expanded", false},
          {"citation", nullptr}};
}

class ChatPaneHostTest : public ::testing::Test {
 public:
  ManualExecutor executor;
  files::TemporaryDirectoryForTesting folder;
  FakeWebViewFactory views;
  std::shared_ptr<FakePaneSurface> surface = std::make_shared<FakePaneSurface>();
  std::shared_ptr<FakeChatPanelMount> mount;
  std::unique_ptr<ChatPaneHost> host;
  std::vector<std::string> failures;
  std::vector<ChatCommand> commands;
  int closeRequests = 0;
  double now = 10;
  std::int64_t seq = 0;

  void SetUp() override {
    std::ofstream(folder.path() / "chat.js") << "/* chat */";
    ChatPaneHostEnvironment environment;
    environment.webViews = &views;
    environment.executor = &executor;
    environment.packagedRoot = folder.path();
    environment.mountFor = [this](WebView&) {
      mount = std::make_shared<FakeChatPanelMount>(surface);
      return mount;
    };
    environment.validatorClock = [this] { return now; };
    host = std::make_unique<ChatPaneHost>(std::move(environment));
    ChatHostHooks hooks;
    hooks.onFailure = [this](const std::string& code) { failures.push_back(code); };
    hooks.onCommand = [this](const ChatCommand& command) { commands.push_back(command); };
    hooks.onRequestClose = [this] { ++closeRequests; };
    host->setHooks(std::move(hooks));
  }

  FakeWebView& web() { return *views.lastView(); }

  // The page loads and takes the first state.
  void start(const json& first = state()) {
    host->publish(first);
    host->show(false, true);
    ASSERT_EQ(web().requestNavigationForTesting({kPage, NavigationFrame::main}),
              NavigationDecision::allow);
    web().commitLoadForTesting(kPage);
    web().finishLoadForTesting();
    ASSERT_EQ(web().pendingPageCalls().size(), 1u);
    web().answerPageCallForTesting(0, true);
    executor.runUntilIdle();
  }

  bool post(const std::string& action, json payload = json::object(), std::int64_t epoch = 1,
            std::string nonce = {}) {
    json envelope = {
        {"protocol_version", 1}, {"nonce", nonce.empty() ? host->nonceForTesting() : nonce},
        {"seq", ++seq},          {"context_epoch", epoch},
        {"action", action},      {"payload", std::move(payload)}};
    return web().postMessageForTesting("chat", envelope.dump());
  }
};

TEST_F(ChatPaneHostTest, LoadsItsOnePageInAPrivateWorldAndPushesTheState) {
  const auto& configuration = web().configuration();
  EXPECT_EQ(configuration.contentWorldName, "NorvaleJPChat");
  ASSERT_EQ(configuration.schemes.size(), 1u);
  EXPECT_EQ(configuration.schemes[0].scheme, "norvale-jp-chat");
  EXPECT_EQ(web().messageHandlerNames(), std::vector<std::string>{"chat"});
  ASSERT_EQ(web().userScripts().size(), 1u);
  EXPECT_EQ(web().userScripts()[0].source, "/* chat */");

  start();
  EXPECT_EQ(web().loadedURLs(), std::vector<std::string>{kPage});
  EXPECT_EQ(mount->layout, ChatPanelMount::Layout::note);
  EXPECT_TRUE(host->isPresented());
  // A second navigation, a subframe and another URL are refused.
  EXPECT_EQ(web().requestNavigationForTesting({kPage, NavigationFrame::main}),
            NavigationDecision::refuse);
  EXPECT_EQ(web().requestNavigationForTesting({"https://example.com/", NavigationFrame::main}),
            NavigationDecision::refuse);

  json next = state();
  next["status"] = "回答を作成しています…";
  host->publish(next);
  host->publish(next);  // unchanged: not pushed again
  ASSERT_EQ(web().pendingPageCalls().size(), 1u);
  const auto& push = web().pendingPageCalls()[0].call;
  EXPECT_EQ(push.function, "norvaleChatReceive");
  EXPECT_EQ(push.arguments["value"]["revision"], 2);
  EXPECT_EQ(push.arguments["value"]["nonce"], host->nonceForTesting());
  EXPECT_EQ(push.arguments["value"]["state"]["status"], "回答を作成しています…");
}

TEST_F(ChatPaneHostTest, AdmitsOnlyWellFormedCommandsOfTheShownEpoch) {
  start();
  EXPECT_TRUE(post("SEND", {{"text", "質問"}, {"modelId", "m"}}));
  post("SEND", {{"text", "古い"}, {"modelId", "m"}}, 2);                // another epoch
  post("SEND", {{"text", "偽"}, {"modelId", "m"}}, 1, "forged-nonce");  // wrong nonce
  post("SEND", {{"text", "   "}, {"modelId", "m"}});                    // blank
  post("STOP", {{"now", true}});                                        // payload
  post("CLOSE");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].action, "SEND");
  EXPECT_EQ(commands[0].payload["text"], "質問");
  EXPECT_EQ(closeRequests, 1);
  EXPECT_TRUE(failures.empty());
  // Metrics update the sizing and reach no handler.
  post("LAYOUT_METRICS", {{"stateRevision", 1},
                          {"measurementSeq", 1},
                          {"width", 400},
                          {"extraHeight", 40},
                          {"minimumHeight", 120}});
  EXPECT_EQ(host->sizing().measurement, (ChatContentSizing::Measurement{40, 120}));
  EXPECT_EQ(commands.size(), 1u);
}

TEST_F(ChatPaneHostTest, FailsOnceWithTheFirstFailure) {
  struct Case {
    const char* name;
    std::function<void(ChatPaneHostTest&)> act;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"a state the pane refuses",
       [](ChatPaneHostTest& t) {
         json bad = state();
         bad["phase"] = "X";
         t.host->publish(bad);
       },
       "CHAT_STATE_REJECTED"},
      {"a page refusing the state",
       [](ChatPaneHostTest& t) {
         json next = state();
         next["status"] = "x";
         t.host->publish(next);
         t.web().answerPageCallForTesting(0, false);
       },
       "CHAT_STATE_REJECTED"},
      {"a killed web process", [](ChatPaneHostTest& t) { t.web().terminateWebProcessForTesting(); },
       "CHAT_PROCESS_TERMINATED"},
  };
  for (const auto& c : cases) {
    TearDown();
    failures.clear();
    SetUp();
    start();
    c.act(*this);
    web().terminateWebProcessForTesting();
    EXPECT_EQ(failures, std::vector<std::string>{c.code}) << c.name;
    EXPECT_FALSE(host->isPresented()) << c.name;
  }
}

TEST_F(ChatPaneHostTest, AStartThatNeverShowsTheStateFailsAfterSixtySeconds) {
  host->publish(state());
  host->show(false, false);
  executor.advance(59s);
  EXPECT_TRUE(failures.empty());
  executor.advance(1s);
  EXPECT_EQ(failures, std::vector<std::string>{"CHAT_STARTUP_TIMEOUT"});
}

TEST_F(ChatPaneHostTest, AsksThePageForItsDraftAndAnswersNoneWithoutAnAnswer) {
  std::vector<std::optional<ChatNavigationReceipt>> receipts;
  const auto keep = [&receipts](std::optional<ChatNavigationReceipt> receipt) {
    receipts.push_back(std::move(receipt));
  };
  host->prepareClose(keep);  // not loaded: none, later
  EXPECT_TRUE(receipts.empty());
  executor.runUntilIdle();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_FALSE(receipts[0]);

  start();
  const std::string operation = "00000000-0000-4000-8000-0000000000aa";
  host->prepareNavigation(operation, false, keep);
  ASSERT_EQ(web().pendingPageCalls().size(), 1u);
  EXPECT_EQ(web().pendingPageCalls()[0].call.function, "norvaleChatPrepareNavigation");
  post("NAVIGATION_BARRIER", {{"operation", operation}});
  web().answerPageCallForTesting(0, {{"text", "下書き"}, {"epoch", 1}});
  executor.runUntilIdle();
  ASSERT_EQ(receipts.size(), 2u);
  ASSERT_TRUE(receipts[1]);
  EXPECT_EQ(receipts[1]->text, "下書き");
  EXPECT_TRUE(host->navigationContextCurrent(operation));
  host->releaseNavigation(operation);
  EXPECT_FALSE(host->navigationContextCurrent(operation));

  host->prepareClose(keep);
  executor.advance(500ms);
  ASSERT_EQ(receipts.size(), 3u);
  EXPECT_FALSE(receipts[2]);
}

}  // namespace chat_pane_host_test
}  // namespace norvale
