#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/async/ManualExecutor.h"
#include "features/account/access/AccessRequestPresentation.h"
#include "features/account/access/InvitationCoordinator.h"
#include "features/account/access/ScriptedCallForTesting.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Page = AccessRequestCoordinator::Page;
using Focus = AccessRequestViewContent::Focus;

constexpr char kPresentedActor[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

class AccessRequestPresentationTest : public ::testing::Test {
 protected:
  AccessRequestPresentationTest() {
    invitation = std::make_shared<InvitationCoordinator>(
        executor, kPresentedActor, "https://api.example.jp", ProductionAPI{}, service.asCall(),
        [] { return true; }, [] { return true; }, nullptr);
    flow = std::make_unique<AccessRequestCoordinator>(
        executor, kPresentedActor, invitation, service.asCall(), [this] { return current; }, [] {},
        false);
  }

  void showStatus(json state, json at, json email = "taro@example.jp", bool suspended = false) {
    service.reply(
        {{"user_id", kPresentedActor}, {"display_name", nullptr}, {"display_email", email}});
    service.reply({{"user_id", kPresentedActor},
                   {"active", false},
                   {"suspended", suspended},
                   {"reissue_available", false},
                   {"openai_dispatches", 0},
                   {"deepgram_connections", 0},
                   {"request_state", state},
                   {"requested_at", at}});
    flow->start();
    flow->refresh();
    executor.runUntilIdle();
  }

  ManualExecutor executor;
  ScriptedCallForTesting service;
  std::shared_ptr<InvitationCoordinator> invitation;
  std::unique_ptr<AccessRequestCoordinator> flow;
  bool current = true;
};

TEST_F(AccessRequestPresentationTest, CheckingWhileBusy) {
  service.hold();
  flow->start();
  executor.runUntilIdle();
  const AccessRequestViewContent content = AccessRequestPresentation::render(*flow, std::nullopt);
  EXPECT_EQ(content.heading, "あとすこしでZunka");
  EXPECT_EQ(content.subtitle, "Zunkaは現在、招待制でご利用いただけます。");
  EXPECT_EQ(content.primaryTitle, "確認しています…");
  EXPECT_EQ(content.email, "アカウントを確認しています…");
  EXPECT_EQ(content.status, "利用状況を確認しています…");
  EXPECT_TRUE(content.statusVisible);
  EXPECT_TRUE(content.spinnerVisible);
  EXPECT_FALSE(content.fieldsAndChangeAccountEnabled);
  EXPECT_FALSE(content.secondaryVisible || content.backVisible || content.restartVisible ||
               content.inputStackVisible || content.privacyVisible);
  EXPECT_TRUE(content.clearToken && content.clearCode);
  EXPECT_FALSE(AccessRequestPresentation::primaryEnabled(*flow, false, "", ""));
}

TEST_F(AccessRequestPresentationTest, StatusPages) {
  struct Case {
    json state;
    json at;
    std::string heading;
    std::string primary;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, "あとすこしでZunka", "利用を申請"},
      {"PENDING", "2025-05-01T09:30:00Z", "申請を受け付けました", "承認状況を確認"},
      {"APPROVED", "2025-05-01T09:30:00Z", "Zunkaの準備ができました", "招待コードを入力"},
      {"REJECTED", "2025-05-01T09:30:00Z", "あとすこしでZunka", "申請状況を確認"},
  };
  for (const Case& c : cases) {
    showStatus(c.state, c.at);
    const AccessRequestViewContent content =
        AccessRequestPresentation::render(*flow, Page::checking);
    EXPECT_EQ(content.heading, c.heading);
    EXPECT_EQ(content.primaryTitle, c.primary);
    EXPECT_EQ(content.email, "taro@example.jp");
    EXPECT_TRUE(content.fieldsAndChangeAccountEnabled);
    EXPECT_FALSE(content.spinnerVisible);
    EXPECT_FALSE(content.inputStackVisible);
    const bool secondary = c.state != "APPROVED";
    EXPECT_EQ(content.secondaryVisible, secondary) << c.heading;
    EXPECT_EQ(content.secondaryEnabled, secondary);
    EXPECT_TRUE(AccessRequestPresentation::primaryEnabled(*flow, false, "", ""));
    EXPECT_FALSE(AccessRequestPresentation::primaryEnabled(*flow, true, "", ""));
  }
  EXPECT_EQ(AccessRequestPresentation::render(*flow, Page::checking).subtitle,
            "Zunkaは現在、招待制でご利用いただけます。");
  // Landing without an e-mail: nothing to apply with.
  showStatus(nullptr, nullptr, nullptr);
  EXPECT_FALSE(AccessRequestPresentation::primaryEnabled(*flow, false, "", ""));
}

TEST_F(AccessRequestPresentationTest, UnavailableNeedsALiveFlow) {
  showStatus(nullptr, nullptr, "taro@example.jp", true);
  EXPECT_EQ(flow->page(), Page::unavailable);
  const AccessRequestViewContent content = AccessRequestPresentation::render(*flow, Page::checking);
  EXPECT_EQ(content.primaryTitle, "もう一度確認");
  EXPECT_TRUE(content.secondaryVisible);
  EXPECT_FALSE(content.secondaryEnabled);  // suspended
  EXPECT_TRUE(AccessRequestPresentation::primaryEnabled(*flow, false, "", ""));
  current = false;
  EXPECT_FALSE(AccessRequestPresentation::primaryEnabled(*flow, false, "", ""));
}

TEST_F(AccessRequestPresentationTest, InvitationAndCodePages) {
  showStatus(nullptr, nullptr);
  flow->showCodeEntry();
  AccessRequestViewContent content = AccessRequestPresentation::render(*flow, Page::landing);
  EXPECT_EQ(content.heading, "招待コードを入力");
  EXPECT_EQ(content.subtitle, "招待メールのURLまたは招待コードを入力してください。");
  EXPECT_EQ(content.primaryTitle, "確認メールを送る");
  EXPECT_EQ(content.inputLabel, "招待URLまたは招待コード");
  EXPECT_TRUE(content.inputStackVisible && content.tokenVisible && content.privacyVisible &&
              content.backVisible);
  EXPECT_FALSE(content.codeVisible || content.restartVisible || content.secondaryVisible);
  EXPECT_FALSE(content.clearToken);
  EXPECT_TRUE(content.clearCode);
  EXPECT_EQ(content.focus, Focus::token);
  EXPECT_FALSE(AccessRequestPresentation::primaryEnabled(*flow, false, "  \n ", ""));
  EXPECT_TRUE(AccessRequestPresentation::primaryEnabled(*flow, false, " x ", ""));
  // The same page again keeps the fields and the focus.
  content = AccessRequestPresentation::render(*flow, Page::invitation);
  EXPECT_FALSE(content.clearToken || content.clearCode);
  EXPECT_EQ(content.focus, Focus::none);

  service.reply({{"challenge_id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
                 {"expires_in_seconds", 600},
                 {"status", "ACCEPTED"}});
  flow->submit(std::string(43, 'a'));
  executor.runUntilIdle();
  executor.advance(std::chrono::seconds(48));
  content = AccessRequestPresentation::render(*flow, Page::invitation);
  EXPECT_EQ(content.heading, "確認コードを入力");
  EXPECT_EQ(content.inputLabel, "招待先メールに届いた確認コード");
  EXPECT_TRUE(content.clearToken);
  EXPECT_FALSE(content.clearCode);
  EXPECT_EQ(content.focus, Focus::code);
  EXPECT_TRUE(content.codeVisible && content.restartVisible && content.backVisible);
  EXPECT_FALSE(content.tokenVisible || content.privacyVisible);
  EXPECT_EQ(content.restartTitle, "やり直しまであと12秒");
  EXPECT_FALSE(content.restartEnabled);
  for (const auto& [code, enabled] :
       std::vector<std::pair<std::string, bool>>{{"1234567", false},
                                                 {"12345678", true},
                                                 {"1234567８", false},
                                                 {"123 4567", false},
                                                 {"123456789", false}})
    EXPECT_EQ(AccessRequestPresentation::primaryEnabled(*flow, false, "", code), enabled) << code;
  executor.advance(std::chrono::seconds(12));
  content = AccessRequestPresentation::render(*flow, Page::code);
  EXPECT_EQ(content.restartTitle, "招待コードからやり直す");
  EXPECT_TRUE(content.restartEnabled);
}

}  // namespace
}  // namespace norvale
