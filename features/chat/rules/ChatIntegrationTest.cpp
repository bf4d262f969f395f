#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/Sleep.h"
#include "features/chat/rules/ServiceChatCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/ChatRoutes.h"
#include "service-double/Reply.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SummaryRoutes.h"

namespace norvale {
namespace chat_integration_test {

using namespace std::chrono_literals;
using json = nlohmann::json;
using servicedouble::Reply;
using servicedouble::ScriptedReply;

constexpr const char* kUser = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";
constexpr const char* kNote = "00000000-0000-4000-8000-00000000c001";
constexpr const char* kAccess = "chat-integration-access";
constexpr const char* kModel = "norvale-standard";

// The note chat as the application runs it: the coordinator over the real
// session client, through libsoup to the double on its own thread. Polls
// wait 20 ms instead of a second.
class ChatIntegrationTest : public ::testing::Test {
 protected:
  ChatIntegrationTest() {
    executor_ = std::make_unique<GLibExecutor>(loop_.context());
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    accounts_->addAccessToken(kAccess, kUser);
    accounts_->addRefreshToken("chat-integration-refresh", kUser);
    servicedouble::installSummaryRoutes(double_.service(), accounts_, nullptr);
    chat_ = servicedouble::installChatRoutes(double_.service(), accounts_);
    client_ = std::make_unique<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kUser,
                              .access = kAccess,
                              .refresh = "chat-integration-refresh",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(*executor_),
                            std::make_unique<SoupHTTPTransport>(*executor_), nullptr},
        *executor_);
    ChatCoordinatorClosures closures;
    closures.canAct = [] { return true; };
    closures.transport = [this](std::string path, std::string method, std::optional<json> body,
                                std::optional<std::string> key,
                                ChatCoordinatorClosures::QueryItems query) -> Task<json> {
      NativeSessionClient::Query items;
      for (auto& [name, value] : query) items.push_back({name, value});
      co_return co_await client_->call(std::move(path), std::move(method), std::move(body),
                                       std::move(key), std::move(items));
    };
    ServiceChatCoordinator::Options options;
    options.pause = [](std::uint64_t) -> Task<void> { co_await sleepFor(ClockKind::uptime, 20ms); };
    ChatResume resume;
    resume.modelID = kModel;
    coordinator_ = ServiceChatCoordinator::make(*executor_, ChatScope::meeting(kNote), kWorkspace,
                                                resume, std::move(closures), std::move(options));
    ChatCoordinatorHooks hooks;
    hooks.onUpdate = [this](const json& state) { state_ = state; };
    coordinator_->setHooks(std::move(hooks));
  }
  ~ChatIntegrationTest() override {
    if (coordinator_) coordinator_->close();
    coordinator_.reset();
    client_.reset();
    loop_.drain(100);
    executor_.reset();
  }

  bool until(const std::function<bool(const json&)>& done) {
    return loop_.iterateUntil([&] { return !state_.is_null() && done(state_); }, 10s);
  }
  void command(const std::string& action, json payload = json::object()) {
    coordinator_->handle({state_["epoch"].get<std::int64_t>(), action, std::move(payload)});
  }
  void ready() {
    coordinator_->refresh();
    ASSERT_TRUE(until([](const json& s) { return s["busy"] == false && s["canSend"] == true; }))
        << state_.dump();
  }
  std::size_t posts() {
    std::size_t count = 0;
    for (const auto& request : double_.service().requests())
      if (request.method == "POST" && request.path == "/v1/chat/messages") ++count;
    return count;
  }

  GLibTestLoop loop_;
  servicedouble::ServiceDoubleThread double_;
  std::unique_ptr<GLibExecutor> executor_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::ChatStore> chat_;
  std::unique_ptr<APIClient> client_;
  std::shared_ptr<ServiceChatCoordinator> coordinator_;
  json state_;
};

TEST_F(ChatIntegrationTest, SendsAQuestionAndShowsTheAnswerGrowingToItsCitations) {
  ready();
  command("SEND", {{"text", "決まったことは？"}, {"modelId", kModel}});
  std::vector<std::int64_t> revisions;
  ASSERT_TRUE(until([&](const json& s) {
    if (s["messages"].size() == 2) {
      const auto revision = s["messages"][1]["contentRevision"].get<std::int64_t>();
      if (revisions.empty() || revisions.back() != revision) revisions.push_back(revision);
    }
    return s["messages"].size() == 2 && s["messages"][1]["state"] == "VISIBLE";
  })) << state_.dump();
  EXPECT_GE(revisions.size(), 3u);
  EXPECT_EQ(state_["messages"][0]["body"], "決まったことは？");
  EXPECT_EQ(state_["messages"][1]["citations"].size(), 2u);
  EXPECT_EQ(state_["messages"][1]["citations"][0]["label"], "参照元 1");
  EXPECT_EQ(chat_->questions(), 1);

  command("OPEN_CITATION", {{"citationId", state_["messages"][1]["citations"][0]["id"]}});
  ASSERT_TRUE(until([](const json& s) { return !s["citation"].is_null(); }));
  EXPECT_EQ(state_["citation"]["text"], "リリースは来週金曜に決定。");
}

TEST_F(ChatIntegrationTest, ALostReplyIsSettledByReconcilingAsOneQuestion) {
  ready();
  double_.service().script("POST", "/v1/chat/messages", ScriptedReply::dropAfterHandling());
  command("SEND", {{"text", "質問"}, {"modelId", kModel}});
  ASSERT_TRUE(until([](const json& s) { return s["canReconcileSend"] == true; })) << state_.dump();
  EXPECT_EQ(state_["draft"], "質問");
  command("RECONCILE_SEND");
  ASSERT_TRUE(until([](const json& s) {
    return s["hasPendingSend"] == false && s["messages"].size() == 2;
  })) << state_.dump();
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(chat_->questions(), 1);
}

TEST_F(ChatIntegrationTest, StopsTheAnswerAndDeletesTheThread) {
  ready();
  command("SEND", {{"text", "質問"}, {"modelId", kModel}});
  ASSERT_TRUE(until([](const json& s) { return s["canStop"] == true; })) << state_.dump();
  command("STOP");
  ASSERT_TRUE(until([](const json& s) {
    return s["stopping"] == false && s["messages"].size() == 2 &&
           s["messages"][1]["state"] != "PENDING";
  })) << state_.dump();
  EXPECT_EQ(state_["messages"][1]["state"], "CANCELED");
  EXPECT_EQ(state_["messages"][1]["stopReason"], "USER_STOP");

  const std::string thread = state_["threadId"];
  coordinator_->deleteThread();
  ASSERT_TRUE(until([](const json& s) { return s["threadId"].is_null() && s["busy"] == false; }));
  EXPECT_FALSE(chat_->thread(thread));
}

TEST_F(ChatIntegrationTest, ARefusedTokenIsRefreshedAndA404EndsTheChat) {
  double_.service().script("GET", "/v1/ai/summary-models",
                           ScriptedReply::respond(Reply::error(401, "UNAUTHENTICATED")));
  ready();
  bool refreshed = false;
  for (const auto& request : double_.service().requests())
    refreshed = refreshed || request.path == "/v1/auth/refresh";
  EXPECT_TRUE(refreshed);
  double_.service().script("GET", "/v1/chat/threads",
                           ScriptedReply::respond(Reply::error(404, "NOT_FOUND")));
  coordinator_->refresh();
  ASSERT_TRUE(until([](const json& s) { return s["active"] == false; })) << state_.dump();
  EXPECT_EQ(state_["draft"], "");
}

}  // namespace chat_integration_test
}  // namespace norvale
