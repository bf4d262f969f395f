/*
 * Runs the real account owner inside the application harness, with the other owners scripted and
 * the browser, HTTP transport and keychain replaced by fakes. AccountHarness installs a factory
 * that builds the owner when the delegate is made; the tests then drive the owner directly and
 * read the application state, the recorded calls and the fake sheets. Login work is asynchronous,
 * so those tests must run the executor until idle before they check a result. The cases cover
 * session teardown, context changes, a restore overtaken by a cancel, and the interactive login.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "NorvaleJP/account/AccountOwner.h"
#include "NorvaleJP/account/FakeBrowserLogin.h"
#include "NorvaleJP/app/AppHarnessForTesting.h"
#include "core/account/StoredProductionAccount.h"
#include "core/apiclient/APIClient.h"
#include "core/launch/NativeStartupCoordinator.h"
#include "core/login/LoginFailure.h"
#include "core/preferences/MemoryUserDefaults.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace {

constexpr char kOrigin[] = "http://127.0.0.1:4317";
constexpr char kOtherUser[] = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

// Hands the owner's login requests to one fake the test keeps.
class ForwardingLogin final : public BrowserLogin {
 public:
  // The owner takes a unique_ptr to a login it may destroy at will, so this thin object is handed
  // over while the fake and its records stay with the test.
  explicit ForwardingLogin(FakeBrowserLogin& fake) : fake_(fake) {}
  Task<OAuthTokens> start(OAuthProvider provider) override { return fake_.start(provider); }
  void cancel() override { fake_.cancel(); }

 private:
  FakeBrowserLogin& fake_;
};

// The body start-up needs to reach its ready phase. The login tests give this answer to every
// request.
FakeHTTPTransport::Reply readyReply() {
  FakeHTTPTransport::Reply reply;
  reply.body = R"({"protocol":"quorel-native-v1","ready":true})";
  return reply;
}

// The application with the real account owner over scripted other owners.
class AccountHarness {
 public:
  // The factory captures this, so the harness must stay at one address after construction. It only
  // runs when the delegate is made, which is why owner is null until then.
  AccountHarness() {
    harness.makeOwners = [this](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness.flows);
      AccountOwner::Options options;
      options.makeBrowserLogin = [this](const std::string& origin) {
        // One entry is added per browser login made, so the list shows both the origin used and
        // how many logins were created.
        loginOrigins.push_back(origin);
        return std::make_unique<ForwardingLogin>(browserLogin);
      };
      auto account = std::make_shared<AccountOwner>(delegate, std::move(options));
      owner = account.get();
      owners.account = account;
      return owners;
    };
  }

  AppDelegate& make() {
    AppDelegate& app = harness.make();
    // Replaced after the delegate exists but before launch, so that a restore during start-up
    // already reads the fake store.
    app.services().keychain = [this] { return keychain; };
    return app;
  }
  // Makes the delegate only if the test has not done so. A test that must seed stores or set a
  // handler first calls make itself, and that same delegate is launched.
  AppDelegate& launch() {
    if (!harness.delegate) make();
    return harness.launch();
  }
  // Keeps the order and the repeats of the recorded calls and drops all other names. Comparing the
  // result with a list therefore checks that each step ran exactly as often as listed, and in that
  // order.
  std::vector<std::string> callsAmong(const std::vector<std::string>& names) const {
    std::vector<std::string> picked;
    for (const std::string& call : harness.flows->calls)
      if (std::find(names.begin(), names.end(), call) != names.end()) picked.push_back(call);
    return picked;
  }

  AppHarness harness;
  FakeBrowserLogin browserLogin;
  std::vector<std::string> loginOrigins;
  std::shared_ptr<FakeGenericPasswordStore> keychain = std::make_shared<FakeGenericPasswordStore>();
  // Not owning; the application's owners hold the object.
  AccountOwner* owner = nullptr;
};

// The last field is the pilot status. The default stands for an admitted user, and a test passes
// "NONE" to get the invitation message.
OAuthTokens tokensFor(std::string user, std::string pilotStatus = "ACTIVE") {
  return {"access-token", "refresh-token", std::move(user), std::move(pilotStatus)};
}

TEST(AccountSession, TeardownRunsInItsOrderAndKeepsAFixedWorkspace) {
  // Names must match the recorded call in full, so "closeChat forget" and the later "closeChat"
  // are two separate steps.
  const std::vector<std::string> steps{"retireNoteTitleDrafts",
                                       "closeTranscriptPreferences",
                                       "retireNoteRecovery",
                                       "retireConnectionTracker",
                                       "retireMeetingActivityOwner",
                                       "invalidateFolders",
                                       "invalidateRecipes",
                                       "invalidateTemplateEditing",
                                       "resetSettings",
                                       "calendarSessionEnded",
                                       "closeChat forget",
                                       "forgetResumes",
                                       "requestGenerationChanged",
                                       "closeAudio",
                                       "closeFolderNavigationPopup",
                                       "closeChat",
                                       "closeMetadataSheet",
                                       "clearMeetingList"};
  struct Case {
    SessionState state;
    std::string text;
  };
  // Each state gets a fresh harness, because a teardown leaves the application changed. Only the
  // text shown differs between the rows; the steps and the resets must be the same.
  for (const Case& row :
       {Case{SessionState::signedOut, "ログアウトしました"},
        Case{SessionState::reloginRequired, "再ログインが必要です。未保存の内容は消去しました。"},
        Case{SessionState::storageFailure,
             "資格情報の保存・削除に失敗しました。接続は停止しています。"}}) {
    AccountHarness account;
    account.harness.useFixtureEnvironment();
    AppDelegate& app = account.launch();
    ASSERT_TRUE(app.account().api);
    EXPECT_EQ(app.account().sessionStatus, "架空セッションで接続中\n資格情報はこの起動中のみ");
    // These values differ from what the teardown leaves behind, so the checks below cannot pass
    // merely because nothing was ever set.
    app.note().title = "会議";
    app.note().meeting = nlohmann::json::object();
    app.activity().activitySessionClient = 7;
    // Launching records calls too; only those made by the teardown may count.
    account.harness.flows->calls.clear();

    // The state is fed in directly, so the client itself never has to reach it.
    account.owner->applySessionState(row.state);

    EXPECT_EQ(account.callsAmong(steps), steps);
    EXPECT_EQ(app.account().sessionStatus, row.text);
    EXPECT_EQ(app.note().status, row.text);
    EXPECT_EQ(app.note().title, "ノート");
    EXPECT_FALSE(app.note().meeting);
    EXPECT_EQ(app.note().loadedKind, "ENHANCED");
    EXPECT_FALSE(app.activity().activitySessionClient);
    EXPECT_TRUE(app.recording().audioCleanupSuspended);
    EXPECT_FALSE(app.note().sharingEnabled);
    // The client stays, and a fixed workspace survives the teardown.
    EXPECT_TRUE(app.account().api);
    EXPECT_EQ(app.account().workspace, AppHarness::kWorkspace);
  }
}

TEST(AccountSession, ContextResetsRunOnlyOnARealChange) {
  AccountHarness account;
  account.harness.useFixtureEnvironment();
  AppDelegate& app = account.launch();
  account.harness.flows->calls.clear();
  // Setting the values already in place must not reach any owner, or a repeated assignment would
  // throw away live settings and calendar state.
  app.setWorkspace(AppHarness::kWorkspace);
  app.setUserID(AppHarness::kUser);
  app.setAPI(app.account().api);
  EXPECT_TRUE(account.harness.flows->calls.empty());

  // The counts below add up, since the calls are not cleared again. The new user gives
  // calendarIdentityChanged 1 and resetSettings 0; emptying the workspace raises them to 2 and 1.
  app.setUserID(kOtherUser);
  EXPECT_EQ(account.harness.flows->count("calendarIdentityChanged"), 1u);
  EXPECT_EQ(account.harness.flows->count("resetSettings"), 0u);
  app.setWorkspace("");
  EXPECT_EQ(account.harness.flows->count("calendarIdentityChanged"), 2u);
  EXPECT_EQ(account.harness.flows->count("resetSettings"), 1u);
  app.setAPI(nullptr);
  EXPECT_EQ(account.harness.flows->count("closeNoteRewriteReview"), 1u);
  EXPECT_EQ(account.harness.flows->count("invalidateSelection"), 1u);
  EXPECT_FALSE(app.recording().audioCleanupSuspended);
}

TEST(AccountSession, AStaleRestoreClosesItsOwnClientAndSaysNothing) {
  AccountHarness account;
  account.harness.useProductionEnvironment();
  AppDelegate& app = account.make();
  // A restore needs both halves: the remembered user for this origin, and a refresh token in the
  // keychain under "origin|user". Both are written before launch, because the restore runs during
  // it.
  StoredProductionAccount::write(*account.harness.defaults, std::string(kOrigin),
                                 AppHarness::kUser);
  const std::string token = "stored-refresh";
  account.keychain->add(
      {APIClient::productionRefreshService, std::string(kOrigin) + "|" + AppHarness::kUser},
      std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
  int refreshes = 0;
  // Cancelling from inside the handler places the cancel exactly between the refresh request and
  // its answer. The 503 that follows then belongs to a restore that is already out of date.
  account.harness.http.setHandler([&](const HTTPRequest& request) {
    if (request.url.find("/v1/auth/refresh") != std::string::npos) {
      ++refreshes;
      // The main window closes while the restore waits for the service.
      account.owner->cancelLogin();
      FakeHTTPTransport::Reply reply;
      reply.status = 503;
      reply.body = R"({"code":"UNAVAILABLE"})";
      return reply;
    }
    return readyReply();
  });
  account.launch();
  EXPECT_EQ(refreshes, 1);
  // The failure text is for a restore the user is still waiting for; an overtaken one must not
  // write it.
  EXPECT_NE(app.note().status,
            "ログイン状態を復元できませんでした。もう一度ログインしてください。");
  EXPECT_FALSE(app.account().api);
  // The start-up hand-off found the closed client and offered the login.
  EXPECT_FALSE(app.account().restoringClient);
  EXPECT_NE(account.harness.accountSheets.loginSheet(), nullptr);
}

TEST(InteractiveLogin, OneAtATimeCancelDropsLateTokens) {
  AccountHarness account;
  account.harness.useProductionEnvironment();
  account.harness.http.setHandler([](const HTTPRequest&) { return readyReply(); });
  AppDelegate& app = account.launch();
  ASSERT_EQ(app.launch().startup->phase(), NativeStartupCoordinator::Phase::ready);
  FakeLoginSheet* sheet = account.harness.accountSheets.loginSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(app.account().loginPanelShown);
  EXPECT_FALSE(app.loginAvailability()["canLogin"].get<bool>());

  // Both requests are made before the executor runs, so the second arrives while the first is
  // still pending. Only google may start, and only one browser login is made.
  account.owner->beginLogin(OAuthProvider::google);
  account.owner->beginLogin(OAuthProvider::microsoft);
  account.harness.executor.runUntilIdle();
  EXPECT_EQ(account.browserLogin.starts, std::vector<OAuthProvider>{OAuthProvider::google});
  EXPECT_EQ(account.loginOrigins, std::vector<std::string>{kOrigin});
  EXPECT_FALSE(sheet->welcome.buttonsEnabled);
  EXPECT_EQ(sheet->welcome.status, "ブラウザでログインしてください…");

  // Held before the cancel so that the closing can still be checked on the same sheet afterwards.
  std::shared_ptr<FakeSheetRecord> record = account.harness.accountSheets.records.back();
  account.owner->cancelLogin();
  account.harness.executor.runUntilIdle();
  EXPECT_EQ(account.browserLogin.cancels, 1);
  EXPECT_TRUE(record->closed);
  EXPECT_FALSE(app.account().loginPanelShown);
  // Tokens that still arrive belong to nobody.
  account.browserLogin.succeed(tokensFor(AppHarness::kUser));
  account.harness.executor.runUntilIdle();
  EXPECT_FALSE(app.account().api);
  // Nothing may be remembered for the origin either, or the next launch would try to restore a
  // login the user cancelled.
  EXPECT_FALSE(StoredProductionAccount::read(*account.harness.defaults, std::string(kOrigin)));

  // A new attempt runs and its tokens are adopted in the fixed workspace.
  account.owner->showLogin();
  FakeLoginSheet* second = account.harness.accountSheets.loginSheet();
  ASSERT_NE(second, nullptr);
  account.owner->beginLogin(OAuthProvider::microsoft);
  account.harness.executor.runUntilIdle();
  // Two starts in all: google from the cancelled attempt and microsoft from this one. The
  // microsoft request refused earlier was not queued.
  ASSERT_EQ(account.browserLogin.starts.size(), 2u);
  // A status of "NONE" does not stop the sign-in: the session becomes active and the user is
  // stored, while the note status asks for an invitation.
  account.browserLogin.succeed(tokensFor(AppHarness::kUser, "NONE"));
  account.harness.executor.runUntilIdle();
  ASSERT_TRUE(app.account().api);
  EXPECT_EQ(app.account().api->state(), SessionState::active);
  EXPECT_EQ(app.account().userID, AppHarness::kUser);
  EXPECT_EQ(app.account().workspace, AppHarness::kWorkspace);
  EXPECT_EQ(StoredProductionAccount::read(*account.harness.defaults, std::string(kOrigin)),
            AppHarness::kUser);
  EXPECT_EQ(app.note().status, "試用への招待が必要です。管理者に確認してください。");
  EXPECT_EQ(app.account().sessionStatus, "ログイン済み");
  EXPECT_FALSE(app.account().loginPanelShown);
  EXPECT_TRUE(account.harness.accountSheets.records.back()->closed);
}

TEST(InteractiveLogin, AFailureIsShownAndTheButtonsComeBack) {
  AccountHarness account;
  account.harness.useProductionEnvironment();
  account.harness.http.setHandler([](const HTTPRequest&) { return readyReply(); });
  AppDelegate& app = account.launch();
  FakeLoginSheet* sheet = account.harness.accountSheets.loginSheet();
  ASSERT_NE(sheet, nullptr);
  account.owner->beginLogin(OAuthProvider::google);
  account.harness.executor.runUntilIdle();
  // The failure wraps an inner error, as a login stage would report it. The test checks that some
  // text other than the waiting message appears, not its exact wording.
  account.browserLogin.fail(std::make_exception_ptr(LoginFailure(
      LoginFailure::Stage::browser, std::make_exception_ptr(std::runtime_error("x")))));
  account.harness.executor.runUntilIdle();
  EXPECT_TRUE(sheet->welcome.buttonsEnabled);
  EXPECT_NE(sheet->welcome.status, "ブラウザでログインしてください…");
  EXPECT_FALSE(sheet->welcome.status.empty());
  // The tool tip repeats the status, so both must change together.
  EXPECT_EQ(sheet->welcome.toolTip, sheet->welcome.status);
  EXPECT_FALSE(app.account().api);
  // The sheet stays up for another attempt, which may start now.
  account.owner->beginLogin(OAuthProvider::google);
  account.harness.executor.runUntilIdle();
  // The second start shows that the failed attempt no longer blocks a new one.
  EXPECT_EQ(account.browserLogin.starts.size(), 2u);
}

}  // namespace
}  // namespace norvale
