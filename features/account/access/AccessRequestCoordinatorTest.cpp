#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/account/access/AccessRequestCoordinator.h"
#include "features/account/access/InvitationCoordinator.h"
#include "features/account/access/ScriptedCallForTesting.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Page = AccessRequestCoordinator::Page;

constexpr char kActor[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kOrigin[] = "https://api.example.jp";
constexpr char kEmail[] = "taro@example.jp";
const std::string kToken(43, 'a');

json profile(json email = kEmail) {
  return {{"user_id", kActor}, {"display_name", "山田 太郎"}, {"display_email", std::move(email)}};
}

json status(bool active, bool suspended, json state = nullptr, json at = nullptr) {
  return {{"user_id", kActor},
          {"active", active},
          {"suspended", suspended},
          {"reissue_available", false},
          {"openai_dispatches", 0},
          {"deepgram_connections", 2},
          {"request_state", std::move(state)},
          {"requested_at", std::move(at)}};
}

const std::string kResponseInvalid =
    "の応答を確認できませんでした。もう一度確認してください。\n確認コード: ACCESS_RESPONSE_INVALID";

class AccessRequestCoordinatorTest : public ::testing::Test {
 protected:
  std::unique_ptr<AccessRequestCoordinator> make(std::string actor = kActor,
                                                 bool allowResume = false) {
    invitation = std::make_shared<InvitationCoordinator>(
        executor, actor, kOrigin, ProductionAPI{}, service.asCall(), [this] { return current; },
        [this] { return current; }, nullptr);
    auto flow = std::make_unique<AccessRequestCoordinator>(
        executor, actor, invitation, service.asCall(), [this] { return current; },
        [this] { ++workspaceRetries; }, allowResume);
    flow->onChange = [this] { ++changes; };
    return flow;
  }

  // Starts a flow whose profile and status replies are given.
  std::unique_ptr<AccessRequestCoordinator> started(json statusReply,
                                                    json profileReply = profile()) {
    auto flow = make();
    service.reply(std::move(profileReply));
    service.reply(std::move(statusReply));
    flow->start();
    executor.runUntilIdle();
    return flow;
  }

  ManualExecutor executor;
  ScriptedCallForTesting service;
  std::shared_ptr<InvitationCoordinator> invitation;
  bool current = true;
  int changes = 0;
  int workspaceRetries = 0;
};

TEST_F(AccessRequestCoordinatorTest, StatusPagesByReply) {
  struct Case {
    json status;
    json profile;
    Page page;
    std::string message;
  };
  const std::vector<Case> cases = {
      {status(false, false), profile(), Page::landing, "利用申請を送ると、運営が確認します。"},
      {status(false, false), profile(nullptr), Page::landing,
       "連絡先メールを確認できませんでした。招待コードを使うか、アカウントを変更してください。"},
      {status(false, false, "PENDING", "2025-05-01T09:30:00Z"), profile(), Page::pending,
       "利用申請を受け付けました。承認までお待ちください。"},
      {status(false, false, "APPROVED", "2025-05-01T09:30:00.250+09:00"), profile(), Page::approved,
       "利用申請が承認されました。招待メールのコードで確認を続けてください。"},
      {status(false, false, "REJECTED", "2025-05-01T09:30:00Z"), profile(), Page::rejected,
       "利用申請は承認されませんでした。運営にお問い合わせください。"},
      {status(false, true, "PENDING", "2025-05-01T09:30:00Z"), profile(), Page::unavailable,
       "このアカウントの利用は停止されています。運営にお問い合わせください。\n確認コード: "
       "PILOT_SUSPENDED"},
  };
  for (const Case& c : cases) {
    auto flow = started(c.status, c.profile);
    EXPECT_EQ(flow->page(), c.page) << c.message;
    EXPECT_EQ(flow->message(), c.message);
    EXPECT_FALSE(flow->busy());
  }
  EXPECT_EQ(workspaceRetries, 0);
}

TEST_F(AccessRequestCoordinatorTest, InvalidRepliesNameTheirStage) {
  auto withStatus = [](auto change) {
    json value = status(false, false, "PENDING", "2025-05-01T09:30:00Z");
    change(value);
    return value;
  };
  auto withProfile = [](auto change) {
    json value = profile();
    change(value);
    return value;
  };
  const std::vector<std::pair<json, json>> profileCases = {
      {withProfile([](json& v) { v["extra"] = 1; }), status(false, false)},
      {withProfile([](json& v) { v.erase("display_name"); }), status(false, false)},
      {withProfile([](json& v) { v["user_id"] = "16fd2706-8baf-433b-82eb-8c7fada847da"; }),
       status(false, false)},
      {withProfile([](json& v) { v["display_name"] = "山田\n"; }), status(false, false)},
      {withProfile([](json& v) { v["display_email"] = " "; }), status(false, false)},
      {withProfile([](json& v) { v["display_email"] = "taro"; }), status(false, false)},
  };
  for (const auto& [profileReply, statusReply] : profileCases) {
    auto flow = make();
    service.reply(profileReply);
    flow->start();
    executor.runUntilIdle();
    EXPECT_EQ(flow->page(), Page::unavailable) << profileReply.dump();
    EXPECT_EQ(flow->message(), std::string("アカウントの確認") + kResponseInvalid);
  }
  const std::vector<json> statusCases = {
      withStatus([](json& v) { v["active"] = 1; }),
      withStatus([](json& v) {
        v["active"] = true;
        v["suspended"] = true;
      }),
      withStatus([](json& v) {
        v["requested_at"] = "2025-05-01T09:30:00." + std::string(44, '0') + "Z";
      }),  // 65 bytes
      withStatus([](json& v) { v["request_state"] = nullptr; }),
      withStatus([](json& v) { v["requested_at"] = nullptr; }),
      withStatus([](json& v) { v["request_state"] = "WAITING"; }),
      withStatus([](json& v) { v["openai_dispatches"] = -1; }),
      withStatus([](json& v) { v["extra"] = 0; }),
  };
  for (const json& statusReply : statusCases) {
    auto flow = started(statusReply);
    EXPECT_EQ(flow->page(), Page::unavailable) << statusReply.dump();
    EXPECT_EQ(flow->message(), std::string("申請状況の確認") + kResponseInvalid);
  }
}

TEST_F(AccessRequestCoordinatorTest, AnActorThatIsNotCanonicalFailsWithoutACall) {
  auto flow = make("0F8FAD5B-D9CB-469F-A165-70867728950E");
  flow->start();
  executor.runUntilIdle();
  EXPECT_TRUE(service.requests.empty());
  EXPECT_EQ(flow->page(), Page::unavailable);
  EXPECT_EQ(flow->message(),
            "ログイン中のアカウントを確認できませんでした。再ログインしてください。\n確認コード: "
            "ACCESS_ACTOR_INVALID");
}

TEST_F(AccessRequestCoordinatorTest, ApplySendsTheProfileEmail) {
  auto flow = started(status(false, false));
  ASSERT_TRUE(flow->canApply());
  service.reply(profile());
  service.reply(status(false, false, "PENDING", "2025-05-01T09:30:00Z"));
  flow->apply();
  EXPECT_EQ(flow->message(), "利用申請を送っています…");
  EXPECT_EQ(flow->page(), Page::checking);
  executor.runUntilIdle();
  ASSERT_EQ(service.requests.size(), 4u);
  EXPECT_EQ(service.requests[3].method, "POST");
  EXPECT_EQ(service.requests[3].path, "/v1/pilot-access/request");
  EXPECT_EQ(service.requests[3].body, (json{{"email", kEmail}}));
  EXPECT_EQ(flow->page(), Page::pending);

  // Without an e-mail there is nothing to apply with.
  auto noEmail = started(status(false, false), profile(nullptr));
  EXPECT_FALSE(noEmail->canApply());
  const std::size_t sent = service.requests.size();
  noEmail->apply();
  executor.runUntilIdle();
  EXPECT_EQ(service.requests.size(), sent);
}

TEST_F(AccessRequestCoordinatorTest, FailureTextsBySafeCode) {
  const std::string request = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(
      AccessRequestCoordinator::failure(
          std::make_exception_ptr(HTTPFailure(429, "RATE_LIMITED", request)), "利用申請の送信"),
      "利用申請の送信に失敗しました。時間をおいてもう一度お試しください。\n確認コード: "
      "RATE_LIMITED / HTTP 429\n問い合わせID: " +
          request);
  EXPECT_EQ(AccessRequestCoordinator::failure(
                std::make_exception_ptr(HTTPFailure(403, "PILOT_SUSPENDED")), "x"),
            "xに失敗しました。利用が停止されています。運営にお問い合わせください。\n確認コード: "
            "PILOT_SUSPENDED / HTTP 403");
  EXPECT_EQ(AccessRequestCoordinator::failure(
                std::make_exception_ptr(HTTPFailure(401, "SESSION_REVOKED")), "x"),
            "xに失敗しました。アカウントを変更し、ログインし直してください。\n確認コード: "
            "SESSION_REVOKED / HTTP 401");
  EXPECT_EQ(AccessRequestCoordinator::failure(std::make_exception_ptr(HTTPFailure(0)), "x"),
            "xに失敗しました。状態をもう一度確認してください。\n確認コード: ACCESS_REQUEST_FAILED");
  EXPECT_EQ(AccessRequestCoordinator::failure(
                std::make_exception_ptr(SessionFailure(SessionFailure::Kind::ended)), "x"),
            "x" + kResponseInvalid);
  EXPECT_EQ(
      AccessRequestCoordinator::failure(std::make_exception_ptr(std::runtime_error("net")), "x"),
      "xに失敗しました。接続を確認してもう一度お試しください。\n確認コード: "
      "ACCESS_REQUEST_UNAVAILABLE");
}

TEST_F(AccessRequestCoordinatorTest, SuspendedBlocksCodeEntryAndApplying) {
  auto flow = started(status(false, true));
  EXPECT_FALSE(flow->canShowCodeEntry());
  EXPECT_FALSE(flow->canApply());
  flow->showCodeEntry();
  EXPECT_EQ(flow->page(), Page::unavailable);
}

TEST_F(AccessRequestCoordinatorTest, AdmittedHandsBackToWorkspaceResolutionOnce) {
  auto flow = started(status(true, false));
  EXPECT_EQ(flow->page(), Page::checking);
  EXPECT_TRUE(flow->busy());
  EXPECT_EQ(flow->message(), "保存先を確認しています…");
  EXPECT_EQ(workspaceRetries, 1);
}

TEST_F(AccessRequestCoordinatorTest, WorkspaceModeRefreshRetriesResolutionWithoutReading) {
  auto flow = make();
  flow->presentWorkspace(std::string(2001, 'a'), false);
  EXPECT_EQ(flow->page(), Page::unavailable);
  EXPECT_EQ(flow->message(), std::string(2000, 'a'));
  flow->refresh();
  EXPECT_EQ(workspaceRetries, 1);
  EXPECT_TRUE(service.requests.empty());
  EXPECT_EQ(flow->page(), Page::checking);
  flow->presentWorkspace("本人用の保存先を確認しています…", true);
  EXPECT_TRUE(flow->busy());
  EXPECT_EQ(flow->page(), Page::checking);
}

TEST_F(AccessRequestCoordinatorTest, AReadOvertakenByPresentWorkspaceIsDropped) {
  auto flow = make();
  service.reply(profile());
  service.hold();
  flow->start();
  executor.runUntilIdle();
  flow->presentWorkspace("ログアウトしています…", true);
  service.release(status(true, false));
  executor.runUntilIdle();
  EXPECT_EQ(flow->message(), "ログアウトしています…");
  EXPECT_EQ(workspaceRetries, 0);
}

TEST_F(AccessRequestCoordinatorTest, CloseIsSilentAndFinal) {
  auto flow = make();
  service.hold();
  flow->start();
  executor.runUntilIdle();
  const int before = changes;
  flow->close();
  EXPECT_EQ(changes, before);
  EXPECT_TRUE(flow->closed());
  EXPECT_TRUE(invitation->closed());
  service.release(profile());
  executor.runUntilIdle();
  flow->refresh();
  flow->presentWorkspace("x", false);
  EXPECT_EQ(changes, before);
  EXPECT_EQ(service.requests.size(), 1u);
}

TEST_F(AccessRequestCoordinatorTest, InvitationPagesMirrorTheInvitationFlow) {
  auto flow = started(status(false, false, "APPROVED", "2025-05-01T09:30:00Z"));
  flow->showCodeEntry();
  EXPECT_EQ(flow->page(), Page::invitation);
  EXPECT_EQ(flow->message(), "招待コードを入力してください。");
  service.reply({{"challenge_id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
                 {"expires_in_seconds", 600},
                 {"status", "ACCEPTED"}});
  flow->submit(" " + kToken + " ");
  EXPECT_TRUE(flow->busy());
  executor.runUntilIdle();
  EXPECT_EQ(flow->page(), Page::code);
  EXPECT_EQ(flow->resendSeconds(), 60);
  executor.advance(std::chrono::seconds(48));
  EXPECT_EQ(flow->resendSeconds(), 12);
  EXPECT_FALSE(flow->canRestartInvitation());

  // A refusal leaves the user on the code page with its text.
  service.fail(std::make_exception_ptr(HTTPFailure(400, "VERIFICATION_UNAVAILABLE")));
  flow->submit("12345678\n");
  executor.runUntilIdle();
  EXPECT_EQ(service.requests.back().body->at("code"), "12345678");
  EXPECT_EQ(flow->page(), Page::code);
  EXPECT_NE(flow->message().find("確認コードの検証を完了できませんでした。"), std::string::npos);

  service.reply(json::object());
  flow->submit("12345678");
  executor.runUntilIdle();
  EXPECT_EQ(flow->page(), Page::verified);
  service.reply({{"invite_id", "16fd2706-8baf-433b-82eb-8c7fada847da"},
                 {"status", "ACTIVE"},
                 {"activated_user_id", kActor},
                 {"invitation_url", nullptr}});
  flow->submit("");
  executor.runUntilIdle();
  EXPECT_EQ(flow->page(), Page::checking);
  EXPECT_EQ(flow->message(), "保存先を確認しています…");
  EXPECT_EQ(workspaceRetries, 1);

  // Back to the status pages.
  auto other = started(status(false, false));
  other->showCodeEntry();
  other->showLanding();
  EXPECT_EQ(other->page(), Page::landing);
}

TEST_F(AccessRequestCoordinatorTest, AStatusFailureOnTheInvitationPagesStaysThere) {
  auto flow = started(status(false, false));
  flow->showCodeEntry();
  service.fail(std::make_exception_ptr(std::runtime_error("offline")));
  flow->refresh();
  executor.runUntilIdle();
  EXPECT_EQ(flow->page(), Page::invitation);
  EXPECT_EQ(flow->message(),
            "アカウントの確認に失敗しました。接続を確認してもう一度お試しください。\n確認コード: "
            "ACCESS_REQUEST_UNAVAILABLE");
}

}  // namespace
}  // namespace norvale
