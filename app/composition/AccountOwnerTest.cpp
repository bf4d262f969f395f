/*
 * Runs the real account owner inside the application harness, with the owners around it scripted
 * and the transport, keychain, browser login, sheets and clocks faked. Tests launch in a fixture
 * or production environment, act through the owner or a fake view, run the executor until idle,
 * and then read the shared state, the recorded flow calls and the requests sent. Later tests hold
 * a reply back while the session changes, to show what a late answer does. The environment, the
 * replies to start-up and a replaced transport have to be in place before the launch.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tuple>

#include "app/AppHarnessForTesting.h"
#include "app/LaunchSequence.h"
#include "app/SharingStateForTesting.h"
#include "app/composition/AppAccountEnvironment.h"
#include "base/async/Completion.h"
#include "base/async/TaskScope.h"
#include "features/account/access/InvitationResumePersistence.h"
#include "features/account/access/InvitationResumeRecord.h"
#include "features/account/glue/AccountOwner.h"
#include "features/account/glue/FakeBrowserLogin.h"
#include "features/account/glue/PilotManagementWindow.h"
#include "features/account/login/LoginFailure.h"
#include "features/account/rules/StoredProductionAccount.h"
#include "features/chat/flows/ChatStateForTesting.h"
#include "features/home/flows/HomeStateForTesting.h"
#include "features/launch/rules/NativeStartupCoordinator.h"
#include "features/onboarding/meeting-guide/rules/MeetingGuideProgress.h"
#include "features/recording/panel/rules/CapturePreferencesStore.h"
#include "features/recording/spool/owned/AudioSpoolFactory.h"
#include "features/session/client/APIClient.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/ui/AccessRequestViewContent.h"
#include "platform/ui/FakeAccessRequestPanelView.h"
#include "platform/ui/FakePilotManagementPanelView.h"

namespace norvale {
namespace {

// The origin logins use under the harness's production environment. Stored accounts and refresh
// tokens are keyed by it, so seeding and reading them must use this same string.
constexpr char kOrigin[] = "http://127.0.0.1:4317";
constexpr char kOtherUser[] = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

// Hands the owner's login requests to one fake the test keeps.
class ForwardingLogin final : public BrowserLogin {
 public:
  // The owner takes ownership of each login object it makes. This wrapper is what it may destroy,
  // while the fake, with its counts of starts and cancels, stays with the test across several
  // attempts.
  explicit ForwardingLogin(FakeBrowserLogin& fake) : fake_(fake) {}
  Task<OAuthTokens> start(OAuthProvider provider) override { return fake_.start(provider); }
  void cancel() override { fake_.cancel(); }

 private:
  FakeBrowserLogin& fake_;
};

// Besides answering the readiness request, this is the fallback for paths a handler does not name,
// and the base whose status and body some handlers overwrite.
FakeHTTPTransport::Reply readyReply() {
  FakeHTTPTransport::Reply reply;
  reply.body = R"({"protocol":"quorel-native-v1","ready":true})";
  return reply;
}

// The invitation resume record in memory, shared with the test.
class MemoryInvitationStore final : public InvitationResumePersistence {
 public:
  // The slot outlives the store. If the owner asks for a store again, the new one reads what the
  // earlier one wrote, and the test can look at the record without a store.
  explicit MemoryInvitationStore(std::shared_ptr<std::optional<InvitationResumeRecord>> slot)
      : slot_(std::move(slot)) {}
  std::optional<InvitationResumeRecord> read() override { return *slot_; }
  void write(const InvitationResumeRecord& record) override { *slot_ = record; }
  void remove() override { slot_->reset(); }

 private:
  std::shared_ptr<std::optional<InvitationResumeRecord>> slot_;
};

// A guide stage that records what happens to it.
struct FakeGuideStage final : GuideStage {
  // The log belongs to the harness, so its entries can still be read after the owner has dropped
  // the stage that wrote them.
  explicit FakeGuideStage(std::vector<std::string>& log) : log(log) {}
  void present() override { log.push_back("present"); }
  void dismiss() override { log.push_back("dismiss"); }
  void retire() override { log.push_back("retire"); }
  std::vector<std::string>& log;
};

// An audio spool sweeper that counts its closes.
struct CountingSweeper final : AudioSweeper {
  // Counts into a variable of the test, because the launch sequence drops the sweeper once it is
  // closed and the count is read after that.
  explicit CountingSweeper(int& closes) : closes(closes) {}
  void tick() override {}
  void close() override { ++closes; }
  int& closes;
};

// The application with the real account owner over scripted other owners.
class AccountHarness {
 public:
  AccountHarness() {
    // Only stored here; it runs when the harness makes its delegate. Until then `owner` is null,
    // so a test must make or launch the application before it calls the owner.
    harness.makeOwners = [this](AppDelegate& delegate) {
      // Starts from the full scripted set and replaces the account entry alone, so calls the
      // account owner makes on the others end up in flows->calls.
      AppOwners owners = ScriptedFlows::owners(harness.flows);
      AccountOwner::Options options;
      options.makeBrowserLogin = [this](const std::string& origin) {
        loginOrigins.push_back(origin);
        return std::make_unique<ForwardingLogin>(browserLogin);
      };
      // Origin and actor are ignored: whatever scope the owner asks for, it gets the one record
      // the test holds.
      options.invitationStore = [this](const std::string&, const std::string&) {
        return std::make_unique<MemoryInvitationStore>(invitationRecord);
      };
      options.guide.audioSetup = [this](std::filesystem::path, UISize,
                                        std::shared_ptr<AudioSetupStageHost> host) {
        // Kept so that a test can play the audio panel's part and call savePreferences or finished
        // itself. A later presentation replaces it with its own host.
        audioSetup = std::move(host);
        return std::make_unique<FakeGuideStage>(guideLog);
      };
      options.guide.practice = [this](std::filesystem::path, UISize,
                                      std::function<void(bool)> exit) {
        practiceExit = std::move(exit);
        // Logged when the practice stage is made, not when it is shown. The audio factory logs
        // nothing, so this entry shows where the change from one stage to the other falls among
        // the retire and dismiss entries.
        guideLog.push_back("practice");
        return std::make_unique<FakeGuideStage>(guideLog);
      };
      auto account =
          std::make_shared<AccountOwner>(makeAppAccountEnvironment(delegate), std::move(options));
      // A plain pointer for the tests' calls; the shared ownership goes with the returned owners.
      owner = account.get();
      owners.account = account;
      return owners;
    };
  }

  AppDelegate& make() {
    AppDelegate& app = harness.make();
    // The services belong to the delegate, so the fake keychain can be installed only once that
    // exists, and must be before the launch that may read it. Sharing one fake keeps what a test
    // adds visible to the application.
    app.services().keychain = [this] { return keychain; };
    return app;
  }
  AppDelegate& launch() {
    // A test that has to change services or stored data first calls make() itself; the launch then
    // uses that delegate instead of making another.
    if (!harness.delegate) make();
    return harness.launch();
  }
  // Filters the recorded calls by whole name and keeps their order and repeats. With names a and
  // b, the calls a, x, b, a give a, b, a, so comparing the result with a list checks order and
  // count at once.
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
  AccountOwner* owner = nullptr;
  std::shared_ptr<std::optional<InvitationResumeRecord>> invitationRecord =
      std::make_shared<std::optional<InvitationResumeRecord>>();
  std::shared_ptr<AudioSetupStageHost> audioSetup;
  std::function<void(bool)> practiceExit;
  std::vector<std::string> guideLog;
};

// With "ACTIVE" a sign-in to a fixed workspace goes on to the onboarding guide, which keeps the
// operator window from opening. Tests that pass "NONE" get an adopted client with no guide.
OAuthTokens tokensFor(std::string user, std::string pilotStatus = "ACTIVE") {
  return {"access-token", "refresh-token", std::move(user), std::move(pilotStatus)};
}

TEST(AccountSession, TeardownRunsInItsOrderAndKeepsAFixedWorkspace) {
  // The whole expected sequence. A step that is left out, repeated or moved fails the comparison,
  // while calls not named here may come anywhere. "closeChat forget" and "closeChat" are two
  // separate steps, one on each side of the generation change.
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
    // Unsaved template edits are dropped, unless the secret store failed:
    // the session may come back with them.
    bool purgesTemplateEditing;
  };
  for (const Case& row :
       {Case{SessionState::signedOut, "ログアウトしました", true},
        Case{SessionState::reloginRequired, "再ログインが必要です。未保存の内容は消去しました。",
             true},
        Case{SessionState::storageFailure,
             "資格情報の保存・削除に失敗しました。接続は停止しています。", false}}) {
    AccountHarness account;
    // The fixture environment connects at launch without a login, so there is a session to end as
    // soon as launch() returns.
    account.harness.useFixtureEnvironment();
    AppDelegate& app = account.launch();
    ASSERT_TRUE(accountStateOf(app).api);
    EXPECT_EQ(accountStateOf(app).sessionStatus,
              "架空セッションで接続中\n資格情報はこの起動中のみ");
    // Title, open note, activity session and sweeper are given values first, so that the checks
    // below see them cleared rather than never set.
    noteStateOf(app).setTitle("会議");
    noteStateOf(app).open = OpenNote::read(nlohmann::json{{"id", "n"}});
    account.harness.flows->followedActivitySessionClient = 7;
    int sweeperCloses = 0;
    app.launchSequence().adoptAudioSweeperForTesting(
        std::make_unique<CountingSweeper>(sweeperCloses));
    // Drops what the launch recorded; the comparison below covers the state change alone.
    account.harness.flows->calls.clear();
    account.harness.flows->templateEditingPurges.clear();

    account.owner->applySessionState(row.state);

    EXPECT_EQ(account.callsAmong(steps), steps);
    // The expected vector holds one element, so this checks the flag and also that the purge ran
    // exactly once. For storageFailure that element is false.
    EXPECT_EQ(account.harness.flows->templateEditingPurges,
              std::vector<bool>{row.purgesTemplateEditing});
    EXPECT_EQ(accountStateOf(app).sessionStatus, row.text);
    EXPECT_EQ(noteStateOf(app).status(), row.text);
    EXPECT_EQ(noteStateOf(app).title(), "ノート");
    EXPECT_FALSE(noteStateOf(app).open);
    EXPECT_EQ(noteStateOf(app).kind(), NoteKind::enhanced);
    EXPECT_FALSE(account.harness.flows->followedActivitySessionClient);
    EXPECT_TRUE(app.launchSequence().audioCleanupSuspended());
    // Closed once and then let go: a second close would make the count 2, and the next check shows
    // that the launch sequence no longer holds the sweeper.
    EXPECT_EQ(sweeperCloses, 1);
    EXPECT_FALSE(app.launchSequence().holdsAudioSweeperForTesting());
    EXPECT_FALSE(noteStateOf(app).sharingEnabled);
    // The client stays, and a fixed workspace survives the teardown.
    EXPECT_TRUE(accountStateOf(app).api);
    EXPECT_EQ(accountStateOf(app).workspace, AppHarness::kWorkspace);
  }
}

// The page never sees a half torn-down application: what the teardown's
// own steps publish (closing the recording panel does) stays inside, and
// the state is projected once the change is complete.
TEST(AccountSession, TurningSharingOffClosesWhatAnOpenSharingPanelShows) {
  struct Case {
    const char* name;
    bool enabled;
    bool panelOpen;
    bool closes;
  };
  // Closing takes both conditions. Off with a meeting in sharingMeetingID closes one popup and one
  // chat; off with none there, or on with one there, closes nothing, though the enabled flag is
  // stored in all three cases.
  const std::vector<Case> cases{
      {"off with a panel open", false, true, true},
      {"off without a panel", false, false, false},
      {"on with a panel open", true, true, false},
  };
  for (const Case& row : cases) {
    AccountHarness account;
    account.harness.useFixtureEnvironment();
    AppDelegate& app = account.launch();
    if (row.panelOpen)
      SharingStateForTesting::of(app.auxiliaryPanelsForTesting()).sharingMeetingID = "meeting";
    // The launch may have recorded the same closes, so the counts start from zero here.
    account.harness.flows->calls.clear();

    account.owner->setSharingEnabled(row.enabled);
    EXPECT_EQ(noteStateOf(app).sharingEnabled, row.enabled) << row.name;
    const std::size_t closes = row.closes ? 1 : 0;
    EXPECT_EQ(account.harness.flows->count("closeFolderNavigationPopup"), closes) << row.name;
    EXPECT_EQ(account.harness.flows->count("closeChat"), closes) << row.name;
  }
}

TEST(AccountSession, AStateChangeIsProjectedOnlyOnceComplete) {
  for (const SessionState state :
       {SessionState::signedOut, SessionState::reloginRequired, SessionState::storageFailure,
        SessionState::active, SessionState::refreshing}) {
    SCOPED_TRACE(std::string(rawValue(state)));
    AccountHarness account;
    account.harness.useFixtureEnvironment();
    AppDelegate& app = account.launch();
    ScriptedFlows& flows = *account.harness.flows;
    std::vector<bool> suppressedInCloseAudio;
    // Publishes from the middle of the change, as closing the recording panel would, and notes
    // whether projection was held back at that moment.
    flows.onCloseAudio = [&] {
      suppressedInCloseAudio.push_back(app.windows().suppressShellProjection);
      app.publishShell(false);
    };
    flows.calls.clear();

    account.owner->applySessionState(state);

    // Empty for a state that does not reach closeAudio, in which case this loop checks nothing and
    // the sequence below carries the test.
    for (const bool suppressed : suppressedInCloseAudio) EXPECT_TRUE(suppressed);
    // Projections reach the home owner; the last two publications are the
    // change's own, the first of them still held back.
    const std::vector<std::string> publications =
        account.callsAmong({"prepareConnectionRecovery", "synchronizeHomeOwner"});
    // Guards the iterator arithmetic below, which steps back three entries from the end.
    ASSERT_GE(publications.size(), 3u);
    // A publication that is held back logs prepareConnectionRecovery alone; one that is projected
    // logs synchronizeHomeOwner after it. A count of one, together with the tail below, shows that
    // the single projection came last, after the change was complete.
    EXPECT_EQ(std::count(publications.begin(), publications.end(), "synchronizeHomeOwner"), 1);
    EXPECT_EQ(std::vector<std::string>(publications.end() - 3, publications.end()),
              (std::vector<std::string>{"prepareConnectionRecovery", "prepareConnectionRecovery",
                                        "synchronizeHomeOwner"}));
    // The hold has to be lifted by the end of the change, or later publications would not reach
    // the page either.
    EXPECT_FALSE(app.windows().suppressShellProjection);
    EXPECT_EQ(account.harness.projected()["sessionStatus"], accountStateOf(app).sessionStatus);
  }
}

TEST(AccountSession, AdoptionTakesOnlyAWorkspaceThatIsAUUID) {
  // Neither empty, nor plain text, nor braces pass. The third value looks right but has 11 digits
  // in its last group where a UUID has 12, so a check for dashes and hex digits alone would let it
  // through.
  for (const char* workspace : {"", "workspace", "7c9e6679-7425-40de-944b-e07fc1f90ae", "{}"}) {
    SCOPED_TRACE(workspace);
    AccountHarness account;
    account.harness.useProductionEnvironment();
    // Start-up gets its ready reply, but nobody logs in, so the application is still without a
    // client when the adoption is tried.
    account.harness.http.setHandler([](const HTTPRequest&) { return readyReply(); });
    AppDelegate& app = account.launch();
    APIClient::Parameters parameters;
    parameters.url = kOrigin;
    parameters.userID = AppHarness::kUser;
    parameters.access = "signed-in";
    parameters.storage = "memory";
    APIClient::Services services;
    // The client gets a transport of its own, so nothing it might send shows up among the
    // harness's requests.
    services.session = std::make_unique<FakeHTTPTransport>();
    auto client =
        std::make_shared<APIClient>(parameters, std::move(services), account.harness.executor);
    // An active client leaves the workspace as the one reason for refusing it.
    ASSERT_EQ(client->state(), SessionState::active);
    account.harness.flows->calls.clear();
    // The refusal has to come before anything is changed: client, workspace and user stay as they
    // were, and no other owner is called. A partly adopted session would leave these out of step
    // with each other.
    EXPECT_FALSE(account.owner->adoptAuthenticatedClient(client, AppHarness::kUser, workspace));
    EXPECT_FALSE(accountStateOf(app).api);
    EXPECT_EQ(accountStateOf(app).workspace, AppHarness::kWorkspace);
    EXPECT_EQ(accountStateOf(app).userID, "");
    EXPECT_TRUE(account.harness.flows->calls.empty());
    // The same client with the configured workspace is taken.
    EXPECT_TRUE(
        account.owner->adoptAuthenticatedClient(client, AppHarness::kUser, AppHarness::kWorkspace));
    EXPECT_EQ(accountStateOf(app).api, client);
  }
}

TEST(AccountSession, ContextResetsRunOnlyOnARealChange) {
  AccountHarness account;
  account.harness.useFixtureEnvironment();
  AppDelegate& app = account.launch();
  account.harness.flows->calls.clear();
  // The three setters get the values already held, and no reset follows. Without that comparison,
  // setting the same identity again would throw away settings and calendar state.
  app.setWorkspace(AppHarness::kWorkspace);
  app.setUserID(AppHarness::kUser);
  app.setAPI(accountStateOf(app).api);
  EXPECT_TRUE(account.harness.flows->calls.empty());

  // The counts add up from here, as the calls are not cleared again. The new user gives one
  // calendar change and no settings reset; the emptied workspace makes it two calendar changes and
  // one settings reset.
  app.setUserID(kOtherUser);
  EXPECT_EQ(account.harness.flows->count("calendarIdentityChanged"), 1u);
  EXPECT_EQ(account.harness.flows->count("resetSettings"), 0u);
  app.setWorkspace("");
  EXPECT_EQ(account.harness.flows->count("calendarIdentityChanged"), 2u);
  EXPECT_EQ(account.harness.flows->count("resetSettings"), 1u);
  // Dropping the client closes what depended on it, the rewrite review and the selection, once
  // each.
  app.setAPI(nullptr);
  EXPECT_EQ(account.harness.flows->count("closeNoteRewriteReview"), 1u);
  EXPECT_EQ(account.harness.flows->count("invalidateSelection"), 1u);
  // These setters reset the context but do not end the session, so audio cleanup goes on;
  // applySessionState is what suspends it.
  EXPECT_FALSE(app.launchSequence().audioCleanupSuspended());
}

TEST(AccountSession, AStaleRestoreClosesItsOwnClientAndSaysNothing) {
  AccountHarness account;
  account.harness.useProductionEnvironment();
  AppDelegate& app = account.make();
  // A restore needs two records that agree: the stored user for this origin, and the refresh token
  // filed under "origin|user". Both are written before the launch, because start-up is what looks
  // for them.
  StoredProductionAccount::write(*account.harness.defaults, std::string(kOrigin),
                                 AppHarness::kUser);
  const std::string token = "stored-refresh";
  account.keychain->add(
      {APIClient::productionRefreshService, std::string(kOrigin) + "|" + AppHarness::kUser},
      std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
  int refreshes = 0;
  // The handler runs in the middle of the restore's own request, which makes it the place to
  // cancel while the reply is outstanding. The 503 that follows then reaches a restore that has
  // already been given up.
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
  // One request in all: a restore that has been cancelled does not try again after the 503.
  EXPECT_EQ(refreshes, 1);
  // This text tells the user that a restore failed. Here the restore was called off before it
  // failed, so its outcome is not reported.
  EXPECT_NE(noteStateOf(app).status(),
            "ログイン状態を復元できませんでした。もう一度ログインしてください。");
  EXPECT_FALSE(accountStateOf(app).api);
  // The start-up hand-off found the closed client and offered the login.
  EXPECT_FALSE(accountStateOf(app).restoringClient);
  EXPECT_NE(account.harness.accountSheets.loginSheet(), nullptr);
}

TEST(InteractiveLogin, OneAtATimeCancelDropsLateTokens) {
  AccountHarness account;
  account.harness.useProductionEnvironment();
  account.harness.http.setHandler([](const HTTPRequest&) { return readyReply(); });
  AppDelegate& app = account.launch();
  // Start-up has to be over, as it is the hand-off at its end that puts up the login sheet used
  // below.
  ASSERT_EQ(app.launch().startup->phase(), NativeStartupCoordinator::Phase::ready);
  FakeLoginSheet* sheet = account.harness.accountSheets.loginSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(accountStateOf(app).loginPanelShown);
  EXPECT_FALSE(app.loginAvailability()["canLogin"].get<bool>());

  // Both calls come before the executor runs. The first claims the attempt and the second is
  // dropped, so the starts hold google alone and one login object is made.
  account.owner->beginLogin(OAuthProvider::google);
  account.owner->beginLogin(OAuthProvider::microsoft);
  account.harness.executor.runUntilIdle();
  EXPECT_EQ(account.browserLogin.starts, std::vector<OAuthProvider>{OAuthProvider::google});
  EXPECT_EQ(account.loginOrigins, std::vector<std::string>{kOrigin});
  EXPECT_FALSE(sheet->welcome.buttonsEnabled);
  EXPECT_EQ(sheet->welcome.status, "ブラウザでログインしてください…");

  // Taken while the sheet is up, so that its closed flag can still be read after the cancel has
  // removed it.
  std::shared_ptr<FakeSheetRecord> record = account.harness.accountSheets.records.back();
  account.owner->cancelLogin();
  account.harness.executor.runUntilIdle();
  EXPECT_EQ(account.browserLogin.cancels, 1);
  EXPECT_TRUE(record->closed);
  EXPECT_FALSE(accountStateOf(app).loginPanelShown);
  // Tokens that still arrive belong to nobody.
  account.browserLogin.succeed(tokensFor(AppHarness::kUser));
  account.harness.executor.runUntilIdle();
  EXPECT_FALSE(accountStateOf(app).api);
  // Nothing is stored for late tokens either; a stored account would be picked up by the restore
  // of the next start.
  EXPECT_FALSE(StoredProductionAccount::read(*account.harness.defaults, std::string(kOrigin)));

  // A new attempt runs and its tokens are adopted in the fixed workspace.
  account.owner->showLogin();
  // The cancel closed the first sheet, so the new one is looked up again and the earlier pointer
  // is not used past this point.
  FakeLoginSheet* second = account.harness.accountSheets.loginSheet();
  ASSERT_NE(second, nullptr);
  account.owner->beginLogin(OAuthProvider::microsoft);
  account.harness.executor.runUntilIdle();
  // Two starts in all: google from the cancelled attempt and microsoft from this one. The call
  // that was dropped earlier did not start anything.
  ASSERT_EQ(account.browserLogin.starts.size(), 2u);
  // The status "NONE" does not stop the adoption. The client, user and workspace are set and the
  // account is stored, while the note status says that an invitation is needed.
  account.browserLogin.succeed(tokensFor(AppHarness::kUser, "NONE"));
  account.harness.executor.runUntilIdle();
  ASSERT_TRUE(accountStateOf(app).api);
  EXPECT_EQ(accountStateOf(app).api->state(), SessionState::active);
  EXPECT_EQ(accountStateOf(app).userID, AppHarness::kUser);
  EXPECT_EQ(accountStateOf(app).workspace, AppHarness::kWorkspace);
  EXPECT_EQ(StoredProductionAccount::read(*account.harness.defaults, std::string(kOrigin)),
            AppHarness::kUser);
  EXPECT_EQ(noteStateOf(app).status(), "試用への招待が必要です。管理者に確認してください。");
  EXPECT_EQ(accountStateOf(app).sessionStatus, "ログイン済み");
  EXPECT_FALSE(accountStateOf(app).loginPanelShown);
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
  // The browser stage failed, with the inner error wrapped as its cause; the text of that error is
  // not expected on the sheet by this test.
  account.browserLogin.fail(std::make_exception_ptr(LoginFailure(
      LoginFailure::Stage::browser, std::make_exception_ptr(std::runtime_error("x")))));
  account.harness.executor.runUntilIdle();
  EXPECT_TRUE(sheet->welcome.buttonsEnabled);
  // The exact wording is left open. The text must differ from the waiting message, must not be
  // empty, and must be repeated in the tool tip.
  EXPECT_NE(sheet->welcome.status, "ブラウザでログインしてください…");
  EXPECT_FALSE(sheet->welcome.status.empty());
  EXPECT_EQ(sheet->welcome.toolTip, sheet->welcome.status);
  EXPECT_FALSE(accountStateOf(app).api);
  // The sheet stays up for another attempt, which may start now.
  account.owner->beginLogin(OAuthProvider::google);
  account.harness.executor.runUntilIdle();
  EXPECT_EQ(account.browserLogin.starts.size(), 2u);
}

// Signs in through the login sheet in the harness's fixed workspace.
void signIn(AccountHarness& account, const std::string& pilotStatus = "ACTIVE") {
  // The first run lets the fake login start, so that there is an attempt waiting when the tokens
  // arrive. The second carries the adoption, and the requests that follow it, as far as they can
  // go. The sheet is shown first because beginLogin works on it.
  account.owner->showLogin();
  account.owner->beginLogin(OAuthProvider::google);
  account.harness.executor.runUntilIdle();
  account.browserLogin.succeed(tokensFor(AppHarness::kUser, pilotStatus));
  account.harness.executor.runUntilIdle();
}

// Matches by substring, so the origin, a query or a longer path does not matter and requests of
// all methods count. A request that HeldReplies is holding has not reached this transport yet and
// is not counted.
std::size_t requestsTo(const FakeHTTPTransport& http, std::string_view path) {
  std::size_t count = 0;
  for (const HTTPRequest& request : http.requests())
    if (request.url.find(path) != std::string::npos) ++count;
  return count;
}

// A production launch signed in through the login sheet; the service ends
// sessions and has no profile to give.
AppDelegate& signedIn(AccountHarness& account) {
  account.harness.useProductionEnvironment();
  // The session's end is answered with 204 and an empty body, and the profile with 503, so tests
  // built on this run with an account whose details are unknown.
  account.harness.http.setHandler([](const HTTPRequest& request) {
    FakeHTTPTransport::Reply reply = readyReply();
    if (request.url.find("/v1/auth/logout") != std::string::npos) {
      reply.status = 204;
      reply.body.clear();
    } else if (request.url.find("/v1/users/me/profile") != std::string::npos) {
      reply.status = 503;
      reply.body = "{}";
    }
    return reply;
  });
  AppDelegate& app = account.launch();
  signIn(account);
  // Clears the flow calls but not the transport's requests, so later counts of requests still
  // include those of the launch and the sign-in.
  account.harness.flows->calls.clear();
  return app;
}

// Starts from a signed-in fixed workspace with active trial access. The assertion stops a test
// whose sign-in did not work, since the bodies use the client without checking it.
class SignOutFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = &signedIn(account);
    ASSERT_TRUE(accountStateOf(*app).api);
    // A reference of the test's own: the sign-out clears the client in the application's state,
    // and tests still compare against this one or ask it for its serial and scope key.
    client = accountStateOf(*app).api;
  }

  AccountHarness account;
  AppDelegate* app = nullptr;
  std::shared_ptr<APIClient> client;
};

TEST_F(SignOutFlowTest, TwoQuickSignOutsRunOneRequestAndEndOnTheLoginSheet) {
  // No executor turn runs between the two calls, so the second one meets a sign-out that is still
  // under way. It adds neither a request nor another discard question.
  account.owner->signOut();
  account.owner->signOut();
  account.harness.executor.runUntilIdle();
  EXPECT_EQ(requestsTo(account.harness.http, "/v1/auth/logout"), 1u);
  EXPECT_EQ(account.harness.flows->count("confirmDiscard"), 1u);
  EXPECT_FALSE(accountStateOf(*app).api);
  // The guard that dropped the second call has to be released at the end, or a later sign-out
  // would be dropped as well.
  EXPECT_FALSE(accountStateOf(*app).logoutReturn.isInFlight());
  EXPECT_FALSE(StoredProductionAccount::read(*account.harness.defaults, std::string(kOrigin)));
  EXPECT_TRUE(accountStateOf(*app).loginPanelShown);
  // Searches for the text instead of comparing the whole status, which leaves room for more around
  // it.
  EXPECT_NE(accountStateOf(*app).sessionStatus.find("ログアウトしました"), std::string::npos);
  // A fixed workspace survives the sign-out.
  EXPECT_EQ(accountStateOf(*app).workspace, AppHarness::kWorkspace);
}

TEST(SignOutFlow, AFolderEntryOrAPaneThatCannotLeaveHoldsIt) {
  struct Case {
    const char* name;
    bool entryPending;
    bool paneShown;
    bool paneLeaves;
    bool paneBusy;
    bool signsOut;
    std::size_t blockedNotices;
  };
  // A folder entry under way holds the sign-out even if the pane would let go, but the notice
  // needs a pane to appear in: the first row gives 0 notices and the second 1. Without an entry,
  // the pane's own answer decides, as the last two rows show.
  const std::vector<Case> cases{
      {"a folder entry under way", true, false, true, false, false, 0},
      {"a folder entry with the pane shown", true, true, true, false, false, 1},
      {"a pane that cannot leave", false, true, false, true, false, 1},
      {"a pane that lets go", false, true, true, false, true, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    AccountHarness account;
    AppDelegate* app = &signedIn(account);
    ASSERT_TRUE(accountStateOf(*app).api);
    ScriptedFlows& flows = *account.harness.flows;
    if (row.entryPending)
      app->owners().folders->setFolderEntryPending("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    flows.folderPaneShown = row.paneShown;
    flows.folderPaneLeaves = row.paneLeaves;
    flows.folderPaneBusy = row.paneBusy;
    account.owner->signOut();
    account.harness.executor.runUntilIdle();
    // A held sign-out sends nothing and keeps its client, so the user can go on working in the
    // same session.
    EXPECT_EQ(requestsTo(account.harness.http, "/v1/auth/logout"), row.signsOut ? 1u : 0u);
    EXPECT_EQ(flows.count("foldersDepartureBlocked"), row.blockedNotices);
    EXPECT_EQ(accountStateOf(*app).api == nullptr, row.signsOut);
  }
}

TEST_F(SignOutFlowTest, TheProfileLoadsOncePerClient) {
  // This is the request of the sign-in in SetUp, which signedIn leaves in the transport's record.
  EXPECT_EQ(requestsTo(account.harness.http, "/v1/users/me/profile"), 1u);
  // The serial ties the account to one client. Going back to active twice leaves the count at one,
  // even though the load was answered with 503, so a failed load is not repeated for the same
  // client.
  EXPECT_EQ(accountStateOf(*app).accountClientSerial, client->serial());
  // A session that returns to active (after a refresh, say) loads nothing.
  account.owner->applySessionState(SessionState::active);
  account.owner->applySessionState(SessionState::active);
  account.harness.executor.runUntilIdle();
  EXPECT_EQ(requestsTo(account.harness.http, "/v1/users/me/profile"), 1u);
  // The failed load left the account unknown.
  EXPECT_FALSE(accountStateOf(*app).accountProjection.account());
}

TEST_F(SignOutFlowTest, ARefusalChangesNothing) {
  // The scripted owners now answer no when asked whether unsaved work may be discarded.
  account.harness.flows->discardAgrees = false;
  account.owner->signOut();
  account.harness.executor.runUntilIdle();
  EXPECT_EQ(requestsTo(account.harness.http, "/v1/auth/logout"), 0u);
  // The question comes before the destructive steps, so the title drafts are still there when the
  // user says no.
  EXPECT_EQ(account.harness.flows->count("retireNoteTitleDrafts"), 0u);
  EXPECT_EQ(accountStateOf(*app).api, client);

  // A session that cannot sign out refuses before the discard check runs.
  account.harness.flows->discardAgrees = true;
  // The first attempt already recorded one confirmDiscard, which would hide whether the second
  // attempt asks again.
  account.harness.flows->calls.clear();
  app->setAPI(nullptr);
  account.owner->signOut();
  EXPECT_EQ(account.harness.flows->count("confirmDiscard"), 0u);
}

TEST_F(SignOutFlowTest, UnsavedTitlesAreFlushedFirst) {
  // One title is waiting and the flush leaves it so, which is how the scripted owner plays a save
  // that fails.
  account.harness.flows->pendingTitles = 1;
  account.harness.flows->titlesStillPendingAfterFlush = true;
  // The first button goes back to editing: no request is sent, the client stays, and the pending
  // flag is cleared so that a later sign-out can start.
  account.harness.alerts.script(AlertChoice::first);
  account.owner->signOut();
  account.harness.executor.runUntilIdle();
  ASSERT_EQ(account.harness.alerts.requests().size(), 1u);
  EXPECT_EQ(account.harness.alerts.requests()[0].message, "保存できていないタイトルがあります");
  EXPECT_EQ(account.harness.alerts.requests()[0].secondButton, "破棄してログアウト");
  EXPECT_EQ(requestsTo(account.harness.http, "/v1/auth/logout"), 0u);
  EXPECT_EQ(accountStateOf(*app).api, client);
  EXPECT_FALSE(noteStateOf(*app).noteTitleSignOutPending);

  // Discarding drops the drafts and signs out.
  account.harness.alerts.script(AlertChoice::second);
  // Sets the pending titles to zero while the alert is up, so that the sign-out that follows the
  // choice finds nothing left to save.
  account.harness.alerts.whilePresented = [this](const AlertRequest&) {
    account.harness.flows->pendingTitles = 0;
  };
  account.owner->signOut();
  account.harness.executor.runUntilIdle();
  // Once for the discarded drafts, once by the sign-out, once by the
  // session's end.
  EXPECT_EQ(account.harness.flows->count("retireNoteTitleDrafts"), 3u);
  // The first attempt sent none, so this is the request of the discarding attempt alone.
  EXPECT_EQ(requestsTo(account.harness.http, "/v1/auth/logout"), 1u);
}

TEST_F(SignOutFlowTest, TheGuideRunsOnceToItsEndPerDeviceScope) {
  // The signed-in account has active trial access: the audio setup waits
  // behind the launch cover (the page never loaded here).
  ASSERT_TRUE(accountStateOf(*app).onboardingAudioShown);
  EXPECT_TRUE(accountStateOf(*app).launchSheetPending);
  EXPECT_TRUE(account.guideLog.empty());
  // The host can act although the stage has not been presented yet; the empty log above shows that
  // present() has not been called.
  ASSERT_TRUE(account.audioSetup->canAct());
  // Saving writes a record for this device scope and workspace, and the check below reads it
  // through a separate store object, so it sees what was really stored.
  ASSERT_TRUE(account.audioSetup->savePreferences());
  EXPECT_EQ(CapturePreferencesStore(*account.harness.defaults)
                .value(client->deviceScopeKey(), AppHarness::kWorkspace)
                .sources,
            (std::vector<AudioSource>{AudioSource::microphone, AudioSource::system}));

  // Ends the audio part and moves on to the practice part. The log shows the order: the old stage
  // is retired, then dismissed, and the practice stage is made after that, so the two do not
  // overlap. There is no "present" entry, as the launch cover is still up.
  account.audioSetup->finished();
  EXPECT_FALSE(accountStateOf(*app).onboardingAudioShown);
  EXPECT_TRUE(accountStateOf(*app).meetingGuideShown);
  EXPECT_EQ(account.guideLog, (std::vector<std::string>{"retire", "dismiss", "practice"}));
  // Callbacks of the finished presentation do nothing any more.
  EXPECT_FALSE(account.audioSetup->canAct());

  // Closing from the error view stores nothing; the guide is offered again.
  account.practiceExit(false);
  EXPECT_FALSE(accountStateOf(*app).meetingGuideShown);
  EXPECT_FALSE(
      MeetingGuideProgress::completed(*account.harness.defaults, client->deviceScopeKey()));
  // With no completion stored, the guide starts again from its audio part. The factory then hands
  // over a new host, which is the one the next call to finished() reaches.
  account.owner->presentMeetingGuide(client);
  ASSERT_TRUE(accountStateOf(*app).onboardingAudioShown);
  account.audioSetup->finished();
  account.practiceExit(true);
  // Leaving with true is what records completion, under the client's device scope key.
  EXPECT_TRUE(MeetingGuideProgress::completed(*account.harness.defaults, client->deviceScopeKey()));
  EXPECT_FALSE(accountStateOf(*app).meetingGuideShown);
  // Once completion is stored, presenting must not make a stage. The log length is compared
  // because a retire, dismiss or practice entry would lengthen it.
  const std::size_t entries = account.guideLog.size();
  account.owner->presentMeetingGuide(client);
  EXPECT_EQ(account.guideLog.size(), entries);
  EXPECT_FALSE(accountStateOf(*app).onboardingAudioShown);
}

TEST(SignOutFlow, TheGuidesWayToTheRecordingSettingsSaysWhatToCheck) {
  constexpr char kCode[] = "（確認コード: AUDIO_SETUP_PREFERENCES_SAVE_FAILED）";
  struct Case {
    const char* name;
    bool damagedRecord;
    bool saved;
    std::string message;
  };
  // The message follows from whether the stored record can be read, not from how the save went: in
  // the first row the save succeeds and the text still asks the user to check the microphone and
  // the sources. Both texts end in the same code.
  const std::vector<Case> cases{
      {"a record that reads back", false, true,
       std::string("録音設定を保存できませんでした。マイクの選択と録音元を確認してください。"
                   "設定後にアプリを起動し直すと、初期設定から再開できます。") +
           kCode},
      {"a damaged record", true, false,
       std::string("マイクの設定を確認できませんでした。選び直してください。") + kCode},
  };
  for (const Case& row : cases) {
    AccountHarness account;
    AppDelegate& app = signedIn(account);
    ASSERT_TRUE(accountStateOf(app).onboardingAudioShown) << row.name;
    const std::string scope = accountStateOf(app).api->deviceScopeKey();
    // The number 7 is put where the preferences record belongs. It cannot be read as one, so the
    // save below returns false and the second message is chosen.
    if (row.damagedRecord)
      account.harness.defaults->setValue(
          *CapturePreferencesStore::key(scope, AppHarness::kWorkspace), 7);
    EXPECT_EQ(account.audioSetup->savePreferences(), row.saved) << row.name;
    account.audioSetup->openRecordingSettings();
    EXPECT_EQ(app.owners().recording->recordingState().capturePreferencesMessage, row.message)
        << row.name;
    // The way to the settings opens the preferences section once and takes the guide down with it.
    EXPECT_EQ(account.harness.flows->count("openSettingsSection preferences"), 1u) << row.name;
    EXPECT_FALSE(accountStateOf(app).onboardingAudioShown) << row.name;
  }
}

TEST_F(SignOutFlowTest, PurgingTheHomeMemoryForgetsItsPagesListAndChatLayout) {
  // Two different owners: the one the home is bound to, and the one the scripted flows report as
  // the owner of now. A refusal that kept the bound one would be seen.
  const HomeCacheOwner bound{1, "bound-actor", "bound-workspace"};
  const HomeCacheOwner current{2, "current-actor", "current-workspace"};
  for (const bool denied : {false, true}) {
    HomeState& home = homeStateForTesting(*app->owners().home);
    home.homeLifetime.owner = bound;
    home.homeLifetime.key = "bound-key";
    // Set to the opposite of what the purge is asked for, so that a flag left untouched fails the
    // check below.
    home.homeLifetime.denied = !denied;
    // The pages, the list flag and the chat layout are filled before each round, so that empty
    // values afterwards are the work of the purge.
    home.retainedHomePages.emplace();
    home.setListHasLoaded(true);
    ChatState& chat = chatStateForTesting(*app->owners().chat);
    chat.homeChatSidebar = true;
    chat.homeChatObscured = true;
    chat.homeChatLayoutEpoch = 3;
    account.harness.flows->homeOwner = current;
    account.harness.flows->calls.clear();

    account.owner->purgeHomeMemory(denied);
    // A refusal is kept against the home's owner of now; otherwise nothing
    // of the lifetime is.
    EXPECT_EQ(home.homeLifetime.owner, denied ? std::optional(current) : std::nullopt) << denied;
    EXPECT_EQ(home.homeLifetime.denied, denied);
    EXPECT_FALSE(home.homeLifetime.key) << denied;
    EXPECT_FALSE(home.retainedHomePages) << denied;
    EXPECT_FALSE(home.listHasLoaded()) << denied;
    EXPECT_FALSE(chat.homeChatSidebar) << denied;
    EXPECT_FALSE(chat.homeChatObscured) << denied;
    EXPECT_FALSE(chat.homeChatLayoutEpoch) << denied;
    EXPECT_EQ(account.harness.flows->count("discardRetainedHomeChat"), 1u) << denied;
  }
}

nlohmann::json trialUser(int index, const std::string& state) {
  // Room for 36 characters and the terminator. %012d pads the last group to 12 digits, so index 2
  // gives an ID ending in 000000000002 and IDs sort in the order of their indexes.
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", index);
  return {{"user_id", id},
          {"display_name", "山田 太郎"},
          {"email", "taro@example.jp"},
          {"request_state", state},
          {"active", false},
          {"suspended", false},
          {"reissue_available", true},
          {"openai_dispatches", 3},
          {"deepgram_connections", 4}};
}

TEST_F(SignOutFlowTest, TheOperatorWindowApprovesOnceConfirmedAndCopiesTheLink) {
  const std::string link =
      "https://api.example.jp/invite#token=abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-9";
  // Set to the origin of the link the service returns below; the login itself ran against another
  // origin.
  app->services().productionAPI.productionOrigin = "https://api.example.jp";
  std::vector<nlohmann::json> commands;
  // Replaces the handler of the sign-in. The list is answered to GET, and whatever else arrives at
  // the admin path is recorded as a command, so the length of `commands` is the number of commands
  // sent.
  account.harness.http.setHandler([&](const HTTPRequest& request) {
    FakeHTTPTransport::Reply reply = readyReply();
    if (request.url.find("/v1/admin/pilot-access") == std::string::npos) return reply;
    if (request.method == "GET") {
      reply.body =
          nlohmann::json{{"users", {trialUser(1, "PENDING"), trialUser(2, "PENDING")}}}.dump();
    } else {
      commands.push_back(nlohmann::json::parse(request.body));
      // The reply describes user 2, the row selected below, now approved and carrying the link.
      nlohmann::json updated = trialUser(2, "APPROVED");
      updated["invitation_url"] = link;
      reply.body = updated.dump();
    }
    return reply;
  });
  // Not while the meeting guide is up.
  ASSERT_TRUE(accountStateOf(*app).onboardingAudioShown);
  account.owner->showPilotManagement();
  // The call made while the guide was up had no effect and was not put off either; the window
  // comes with the second call, after the guide is closed.
  EXPECT_EQ(account.harness.accountSheets.pilotPanel(), nullptr);
  account.owner->closeMeetingGuide();
  account.owner->showPilotManagement();
  account.harness.executor.runUntilIdle();
  FakePilotManagementPanelView* panel = account.harness.accountSheets.pilotPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->shown);
  ASSERT_EQ(panel->titles.size(), 2u);
  EXPECT_TRUE(panel->content.approve);
  EXPECT_FALSE(panel->content.next);  // fewer than a full page

  // Cancelling the confirmation sends nothing.
  panel->select(1);
  // Rows count from zero, so select(1) picked user 2. The second button of the confirmation
  // declines, and no command may go out.
  panel->answers = {AlertChoice::second};
  panel->press(&PilotManagementPanelActions::approve);
  account.harness.executor.runUntilIdle();
  EXPECT_TRUE(commands.empty());

  // Two answers, because an approval raises two alerts: the first confirms it, and the second
  // belongs to the alert with the finished link, after which the clipboard holds the link.
  panel->answers = {AlertChoice::first, AlertChoice::first};
  panel->press(&PilotManagementPanelActions::approve);
  account.harness.executor.runUntilIdle();
  ASSERT_EQ(commands.size(), 1u);
  // The command carries the address of the selected row as well as its ID.
  EXPECT_EQ(commands[0], (nlohmann::json{{"action", "APPROVE"},
                                         {"user_id", "00000000-0000-4000-8000-000000000002"},
                                         {"email", "taro@example.jp"}}));
  EXPECT_EQ(panel->content.feedback, "承認して招待リンクを発行しました。");
  // One alert from the cancelled attempt and two from the approval; index 2 is therefore the one
  // that announces the link.
  ASSERT_EQ(panel->alerts.size(), 3u);
  EXPECT_EQ(panel->alerts[2].message, "招待リンクを発行しました");
  EXPECT_EQ(account.harness.clipboard.text, link);

  // The session's end empties and closes the window.
  account.owner->applySessionState(SessionState::signedOut);
  // The window object itself is gone, so a test must not keep using a reference to it past the end
  // of the session.
  EXPECT_EQ(account.owner->operatorWindow(), nullptr);
}

// The personal-discovery access stage up to the invitation's code page.
class InvitationStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this workspace mode no workspace is configured. The application has to ask the service
    // for it after the login, which is what leads to the access stage.
    account.harness.environment = {{"NORVALE_LAUNCH_MODE", "PRODUCTION"},
                                   {"NORVALE_API_URL", "https://api.example.jp"},
                                   {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"}};
    account.harness.http.setHandler([](const HTTPRequest& request) {
      FakeHTTPTransport::Reply reply = readyReply();
      const std::string& url = request.url;
      if (url.find("/v1/users/me/workspaces") != std::string::npos) {
        // No trial and no workspace: there is nothing to adopt, so the login stays in the access
        // stage.
        reply.body = nlohmann::json{{"user_id", AppHarness::kUser},
                                    {"pilot_status", "NONE"},
                                    {"workspaces", nlohmann::json::array()}}
                         .dump();
      } else if (url.find("/v1/users/me/profile") != std::string::npos) {
        reply.body = nlohmann::json{{"user_id", AppHarness::kUser},
                                    {"display_name", "山田 太郎"},
                                    {"display_email", "taro@example.jp"}}
                         .dump();
      } else if (url.find("/v1/pilot-access/request") != std::string::npos) {
        reply.body = nlohmann::json{{"user_id", AppHarness::kUser}, {"active", false},
                                    {"suspended", false},           {"reissue_available", false},
                                    {"openai_dispatches", 0},       {"deepgram_connections", 0},
                                    {"request_state", nullptr},     {"requested_at", nullptr}}
                         .dump();
      } else if (url.find("/v1/invitation-verifications") != std::string::npos) {
        // The verification is accepted and lasts 600 seconds, the figure the stored record's
        // expiry is compared with.
        reply.body = nlohmann::json{
            {"challenge_id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
            {"expires_in_seconds", 600},
            {"status",
             "ACCEPTED"}}.dump();
      }
      return reply;
    });
    app = &account.launch();
    // The launch must have accepted this environment, or the login would not lead to the access
    // stage.
    ASSERT_TRUE(app->launch().launchConfiguration);
    signIn(account);
  }

  FakeAccessRequestPanelView* panel() {
    // Looked up on each call, because the sheet can change during a test. Gives null when none is
    // up, which tests assert before they use it.
    FakeAccessSheet* sheet = account.harness.accountSheets.accessSheet();
    return sheet != nullptr ? &sheet->panel : nullptr;
  }

  AccountHarness account;
  AppDelegate* app = nullptr;
};

TEST_F(InvitationStageTest, ResendWaitsSixtySecondsOfUptimeWhateverTheWallClockDoes) {
  using namespace std::chrono_literals;
  // The login went to the access stage, not to an adoption.
  EXPECT_FALSE(accountStateOf(*app).api);
  ASSERT_TRUE(accountStateOf(*app).workspaceClient);
  EXPECT_EQ(accountStateOf(*app).sessionStatus, "保存先の確認待ち");
  ASSERT_NE(panel(), nullptr);
  EXPECT_EQ(panel()->content->heading, "あとすこしでZunka");
  EXPECT_EQ(panel()->content->email, "taro@example.jp");

  panel()->press(&AccessRequestPanelActions::secondary);  // "コードをお持ちの方"
  panel()->typeToken("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-9");
  ASSERT_TRUE(panel()->primaryEnabled);
  // Read just before the press. Time on the fake executor moves only when a test moves it, so the
  // expiry can be compared exactly with this value plus 600.
  const double requestedAt =
      std::chrono::duration<double>(account.harness.executor.now(ClockKind::wall)).count();
  panel()->press(&AccessRequestPanelActions::primary);
  account.harness.executor.runUntilIdle();
  EXPECT_EQ(panel()->content->heading, "確認コードを入力");
  // The slot is a shared pointer to an optional, so this asks whether a record was written, not
  // whether the slot exists.
  ASSERT_TRUE(*account.invitationRecord);
  EXPECT_DOUBLE_EQ((*account.invitationRecord)->expiresAt, requestedAt + 600);
  EXPECT_EQ(panel()->content->restartTitle, "やり直しまであと60秒");
  EXPECT_FALSE(panel()->content->restartEnabled);

  // The wall clock moving an hour ahead does not end the wait.
  account.harness.executor.jump(ClockKind::wall, 3600s);
  // Leaves 1 of the 60 seconds. The wall clock has already gone 3600 seconds ahead, so a wait
  // measured on it would be over by now.
  account.harness.executor.advance(59s);
  EXPECT_FALSE(panel()->content->restartEnabled);
  EXPECT_EQ(panel()->content->restartTitle, "やり直しまであと1秒");
  // The 60th second of uptime ends the wait, and the title turns from the countdown into the
  // action.
  account.harness.executor.advance(1s);
  EXPECT_TRUE(panel()->content->restartEnabled);
  EXPECT_EQ(panel()->content->restartTitle, "招待コードからやり直す");
}

TEST_F(InvitationStageTest, ChangeAccountSignsOutOfTheStage) {
  ASSERT_TRUE(accountStateOf(*app).workspaceClient);
  ASSERT_NE(panel(), nullptr);
  // No client has been adopted at this point, so the logout request is for the client the stage
  // holds in workspaceClient, which is cleared afterwards.
  panel()->press(&AccessRequestPanelActions::changeAccount);
  account.harness.executor.runUntilIdle();
  EXPECT_EQ(requestsTo(account.harness.http, "/v1/auth/logout"), 1u);
  EXPECT_FALSE(accountStateOf(*app).workspaceClient);
  EXPECT_EQ(accountStateOf(*app).userID, "");
  EXPECT_TRUE(accountStateOf(*app).loginPanelShown);
  EXPECT_NE(account.harness.accountSheets.loginSheet(), nullptr);
}

// Keeps the replies to chosen paths on the wire until the test lets them
// arrive; every other request goes straight to the scripted transport.
class HeldReplies {
 public:
  // The next request to `path` waits for release().
  void hold(std::string path) { paths_.push_back(std::move(path)); }
  // Lets every held request go on to the scripted transport.
  void release() {
    // The list is emptied before the first request is resumed, so a request that gets held while
    // these are resolved joins a new list and waits for the next release.
    for (const Completion<void>& request : std::exchange(waiting_, {})) request.resolve();
  }
  // Counts requests that have arrived and are waiting, not paths that are still to be matched.
  std::size_t waiting() const { return waiting_.size(); }

 private:
  friend class HoldingTransport;
  // Matches by substring and uses the path up: after hold() once, the first matching request waits
  // and the next one to the same path goes through. Holding two requests takes two calls.
  bool takes(const std::string& url) {
    const auto path = std::find_if(paths_.begin(), paths_.end(), [&](const std::string& held) {
      return url.find(held) != std::string::npos;
    });
    if (path == paths_.end()) return false;
    paths_.erase(path);
    return true;
  }

  std::vector<std::string> paths_;
  std::vector<Completion<void>> waiting_;
};

class HoldingTransport final : public HTTPTransport {
 public:
  // Takes references, so the scripted transport and the holder must outlive the clients that use
  // this one.
  HoldingTransport(HTTPTransport& target, HeldReplies& held) : target_(target), held_(held) {}
  Task<HTTPStreamingResponse> open(HTTPRequest request) override {
    // The client may close, and drop this object, while its request waits.
    HTTPTransport& target = target_;
    HeldReplies& held = held_;
    // The request is not sent yet while it waits here, so the scripted transport has no record of
    // it.
    if (held.takes(request.url)) {
      // A reply already on its way is not called back by a cancellation.
      co_await CompletionAwaiter<void>([&held](Completion<void> completion, const TaskContext&) {
        held.waiting_.push_back(std::move(completion));
        return std::function<void()>{};
      });
    }
    // A held request reaches the scripted transport only now, so its reply is made from the
    // handler's state at release, not at the time the client asked. Tests use this by changing
    // what the handler returns just before release().
    co_return co_await target.open(std::move(request));
  }

 private:
  HTTPTransport& target_;
  HeldReplies& held_;
};

// Every client of `app` talks through `held` to the harness's transport.
void holdReplies(AccountHarness& account, AppDelegate& app, HeldReplies& held) {
  // Clients take their transport from the services when they are made, so this belongs between
  // make() and launch(). The account and the holder are captured by reference and must outlive the
  // application's use of them.
  app.services().makeTransport = [&account, &held]() -> std::unique_ptr<HTTPTransport> {
    return std::make_unique<HoldingTransport>(account.harness.http, held);
  };
}

FakeHTTPTransport::Reply jsonReply(const nlohmann::json& body, int status = 200) {
  FakeHTTPTransport::Reply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

// The service confirms the end of the session.
FakeHTTPTransport::Reply loggedOut() {
  // A 200 with an empty object, where signedIn answers 204 with no body. Either one ends the
  // session.
  return jsonReply(nlohmann::json::object());
}

// The name is a parameter so that a test can tell from the projection which of two replies was
// taken.
nlohmann::json profileOf(const std::string& name) {
  return {
      {"user_id", AppHarness::kUser}, {"display_name", name}, {"display_email", "taro@example.jp"}};
}

// The personal-discovery stage. A workspace reply, when it is made, has
// `pilotStatus`, and with "ACTIVE" the one personal workspace.
AppDelegate& launchPersonalDiscovery(AccountHarness& account, HeldReplies& held,
                                     const std::string& pilotStatus) {
  account.harness.environment = {{"NORVALE_LAUNCH_MODE", "PRODUCTION"},
                                 {"NORVALE_API_URL", "https://api.example.jp"},
                                 {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"}};
  // Holds the caller's string by reference. A test can therefore change the status between
  // replies, and must pass a named string that lives as long as requests are answered.
  account.harness.http.setHandler([&pilotStatus](const HTTPRequest& request) {
    const std::string& url = request.url;
    if (url.find("/v1/users/me/workspaces") != std::string::npos) {
      nlohmann::json workspaces = nlohmann::json::array();
      // With any other status the list stays empty, so there is no workspace to resolve.
      if (pilotStatus == "ACTIVE")
        workspaces.push_back({{"id", AppHarness::kWorkspace},
                              {"kind", "PERSONAL"},
                              {"role", "OWNER"},
                              {"version", 1}});
      return jsonReply({{"user_id", AppHarness::kUser},
                        {"pilot_status", pilotStatus},
                        {"workspaces", workspaces}});
    }
    if (url.find("/v1/pilot-access/request") != std::string::npos)
      return jsonReply({{"user_id", AppHarness::kUser},
                        {"active", false},
                        {"suspended", false},
                        {"reissue_available", false},
                        {"openai_dispatches", 0},
                        {"deepgram_connections", 0},
                        {"request_state", nullptr},
                        {"requested_at", nullptr}});
    if (url.find("/v1/users/me/profile") != std::string::npos)
      return jsonReply(profileOf("山田 太郎"));
    if (url.find("/v1/auth/logout") != std::string::npos) return loggedOut();
    return readyReply();
  });
  // The delegate comes first, because it owns the services that holdReplies changes, and the
  // launch last, because it makes the first clients.
  AppDelegate& app = account.make();
  holdReplies(account, app, held);
  account.launch();
  return app;
}

// A request that starts the client's token renewal; its outcome is not
// the point.
Task<void> requestIgnoringOutcome(std::shared_ptr<APIClient> client) {
  // The client is taken by value, so the coroutine's frame keeps it alive while the call is
  // suspended.
  try {
    co_await client->native().call("/v1/users/me/profile", "GET");
  } catch (...) {
    // Only the renewal it starts matters to the test.
  }
}

// Start-up can hand over a restored client that is still renewing its
// tokens; the account flows take it instead of dropping the session with
// no login sheet, and the session goes on once the renewal lands.
TEST(StartupHandOff, ARestoredClientStillRefreshingIsTaken) {
  struct Case {
    const char* name;
    bool personalDiscovery;
  };
  for (const Case& row : {Case{"fixed workspace", false}, Case{"personal discovery", true}}) {
    SCOPED_TRACE(row.name);
    // Two holders keep two delays apart. `readiness` sits in the application's own transport and
    // stops start-up; `held` sits in the restored client's transport and stops its renewal. The
    // test can then finish start-up while the renewal is still out.
    HeldReplies held;
    HeldReplies readiness;
    AccountHarness account;
    account.harness.useProductionEnvironment();
    if (row.personalDiscovery)
      account.harness.environment = {{"NORVALE_LAUNCH_MODE", "PRODUCTION"},
                                     {"NORVALE_API_URL", "https://api.example.jp"},
                                     {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"}};
    account.harness.http.setHandler([](const HTTPRequest& request) {
      const std::string& url = request.url;
      if (url.find("/v1/auth/refresh") != std::string::npos)
        return jsonReply({{"access_token", "renewed-access"},
                          {"refresh_token", "renewed-refresh"},
                          {"expires_in", 900},
                          {"user_id", AppHarness::kUser},
                          {"pilot_status", "ACTIVE"}});
      if (url.find("/v1/users/me/workspaces") != std::string::npos)
        return jsonReply({{"user_id", AppHarness::kUser},
                          {"pilot_status", "ACTIVE"},
                          {"workspaces", nlohmann::json::array({{{"id", AppHarness::kWorkspace},
                                                                 {"kind", "PERSONAL"},
                                                                 {"role", "OWNER"},
                                                                 {"version", 1}}})}});
      if (url.find("/v1/users/me/profile") != std::string::npos)
        return jsonReply(profileOf("山田 太郎"));
      return readyReply();
    });
    AppDelegate& app = account.make();
    holdReplies(account, app, readiness);
    // Keeps start-up waiting, so that the restored client can be put in place before the hand-off
    // looks for it.
    readiness.hold("/v1/client-readiness");
    account.launch();

    // What a restore leaves behind while start-up runs (the restore itself
    // finds no stored account here): the stored user, and its client, whose
    // token expires within the renewal margin so that a first request renews
    // it. The renewal's reply is held.
    app.setUserID(AppHarness::kUser);
    APIClient::Parameters parameters;
    // The client's origin has to be that of the environment in the same row.
    parameters.url = row.personalDiscovery ? "https://api.example.jp" : kOrigin;
    parameters.userID = AppHarness::kUser;
    parameters.access = "restored-access";
    parameters.refresh = "restored-refresh";
    parameters.expiresIn = 1;
    parameters.storage = "memory";
    APIClient::Services services;
    services.session = std::make_unique<HoldingTransport>(account.harness.http, held);
    auto restored =
        std::make_shared<APIClient>(parameters, std::move(services), account.harness.executor);
    // Set before the request is spawned, since the renewal goes out as soon as the executor runs.
    held.hold("/v1/auth/refresh");
    TaskScope requests(account.harness.executor);
    requests.spawn(requestIgnoringOutcome(restored));
    account.harness.executor.runUntilIdle();
    // The state the test is about: without it the hand-off would meet an ordinary active client.
    ASSERT_EQ(restored->state(), SessionState::refreshing);
    accountStateOf(app).restoringClient = restored;

    // Start-up finishes while the renewal is still held. The client is taken out of
    // restoringClient and no login sheet is put up.
    readiness.release();
    account.harness.executor.runUntilIdle();
    ASSERT_EQ(app.launch().startup->phase(), NativeStartupCoordinator::Phase::ready);
    EXPECT_FALSE(accountStateOf(app).restoringClient);
    EXPECT_EQ(account.harness.accountSheets.loginSheet(), nullptr);
    // A fixed workspace can take the client as the session's at once. In personal discovery it
    // first goes to workspaceClient, because the workspace has to be asked for.
    if (row.personalDiscovery)
      EXPECT_EQ(accountStateOf(app).workspaceClient, restored);
    else
      EXPECT_EQ(accountStateOf(app).api, restored);

    // Once the new tokens arrive, both rows end alike: the same client object is active and
    // adopted in the workspace, which in personal discovery came from the service's list.
    held.release();
    account.harness.executor.runUntilIdle();
    EXPECT_EQ(restored->state(), SessionState::active);
    EXPECT_EQ(accountStateOf(app).api, restored);
    EXPECT_EQ(accountStateOf(app).workspace, AppHarness::kWorkspace);
    EXPECT_EQ(accountStateOf(app).sessionStatus, "ログイン済み");
  }
}

TEST(WorkspaceResolutionStage, TheOnePersonalWorkspaceIsAdopted) {
  HeldReplies held;
  AccountHarness account;
  const std::string pilotStatus = "ACTIVE";
  // Nothing is held in this test, so the requests go straight through and the sign-in runs to its
  // end.
  AppDelegate& app = launchPersonalDiscovery(account, held, pilotStatus);
  signIn(account);
  // The resolution moves the client on: the stage's slot is empty, and the session's slot holds an
  // active client.
  EXPECT_FALSE(accountStateOf(app).workspaceClient);
  ASSERT_TRUE(accountStateOf(app).api);
  EXPECT_EQ(accountStateOf(app).api->state(), SessionState::active);
  EXPECT_EQ(accountStateOf(app).workspace, AppHarness::kWorkspace);
  EXPECT_EQ(accountStateOf(app).userID, AppHarness::kUser);
  EXPECT_EQ(accountStateOf(app).sessionStatus, "ログイン済み");
  // Stops the test if no sheet was recorded, because back() on an empty vector is undefined.
  ASSERT_FALSE(account.harness.accountSheets.records.empty());
  EXPECT_TRUE(account.harness.accountSheets.records.back()->closed);
}

TEST(WorkspaceResolutionStage, AStageThatWentStaleIgnoresItsLateReply) {
  struct Case {
    const char* name;
    std::function<void(AccountHarness&)> goStale;
  };
  const std::vector<Case> cases{
      // The access view's change-account button is disabled while the
      // fetch runs; the menu's sign-out is the road out.
      {"the user signs out", [](AccountHarness& account) { account.owner->signOut(); }},
      {"the login is cancelled and another client signs in",
       [](AccountHarness& account) {
         account.owner->cancelLogin();
         signIn(account);
       }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    HeldReplies held;
    AccountHarness account;
    std::string pilotStatus = "ACTIVE";
    AppDelegate& app = launchPersonalDiscovery(account, held, pilotStatus);
    // Set after the launch and before the sign-in, so that it catches the workspace request of
    // this login.
    held.hold("/v1/users/me/workspaces");
    signIn(account);
    ASSERT_EQ(held.waiting(), 1u);
    // Keeps the first stage's client for the comparison below, which shows that the stage really
    // was replaced.
    const std::shared_ptr<APIClient> first = accountStateOf(app).workspaceClient;
    ASSERT_TRUE(first);
    EXPECT_EQ(accountStateOf(app).sessionStatus, "保存先を確認中…");

    // A later stage's own reply says the trial is not granted yet.
    pilotStatus = "NONE";
    // In the second case another login asks for the workspaces again. The hold was used up by the
    // first request, so this one is answered at once, with the status "NONE".
    row.goStale(account);
    account.harness.executor.runUntilIdle();
    EXPECT_NE(accountStateOf(app).workspaceClient, first);
    // A snapshot of what a late reply could disturb: clients, workspace, user, both status texts,
    // the login flag, the number of sheets and the heading of the access view. Comparing it whole
    // catches a change in each of them.
    const auto seen = [&] {
      const FakeAccessSheet* sheet = account.harness.accountSheets.accessSheet();
      return std::make_tuple(
          accountStateOf(app).api, accountStateOf(app).workspaceClient,
          accountStateOf(app).workspace, accountStateOf(app).userID,
          accountStateOf(app).sessionStatus, noteStateOf(app).status(),
          accountStateOf(app).loginPanelShown, account.harness.accountSheets.records.size(),
          sheet != nullptr && sheet->panel.content ? sheet->panel.content->heading : "");
    };
    const auto before = seen();

    // The held reply is made at release, so the status goes back to "ACTIVE" first. The late
    // answer then carries a personal workspace that the first stage would have adopted, which
    // makes ignoring it the thing that is tested.
    pilotStatus = "ACTIVE";
    held.release();
    account.harness.executor.runUntilIdle();
    EXPECT_EQ(seen(), before);
    // The reply that would have resolved the stage adopted nothing.
    EXPECT_FALSE(accountStateOf(app).api);
    // In this mode the workspace is empty until a stage resolves it.
    EXPECT_EQ(accountStateOf(app).workspace, "");
  }
}

TEST(AccountProfileLoader, AReplyForAnEndedSessionIsDropped) {
  struct Case {
    const char* name;
    std::function<void(AccountHarness&)> meanwhile;
    std::optional<std::string> displayName;  // of the projection in the end
  };
  const std::vector<Case> cases{
      // The held reply itself is acceptable.
      {"the session goes on", [](AccountHarness&) {}, "遅れた応答"},
      {"the user signs out", [](AccountHarness& account) { account.owner->signOut(); },
       std::nullopt},
      {"another client signs in",
       [](AccountHarness& account) {
         // The first session is ended completely before the second login starts. The second
         // client's profile request is not held, as the hold was used up, and brings the ordinary
         // name.
         account.owner->signOut();
         account.harness.executor.runUntilIdle();
         signIn(account, "NONE");
       },
       "山田 太郎"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    HeldReplies held;
    AccountHarness account;
    account.harness.useProductionEnvironment();
    std::string profileName = "山田 太郎";
    account.harness.http.setHandler([&](const HTTPRequest& request) {
      if (request.url.find("/v1/users/me/profile") != std::string::npos)
        return jsonReply(profileOf(profileName));
      if (request.url.find("/v1/auth/logout") != std::string::npos) return loggedOut();
      return readyReply();
    });
    AppDelegate& app = account.make();
    holdReplies(account, app, held);
    account.launch();
    // Set after the launch, so that it catches the profile request that follows the sign-in.
    held.hold("/v1/users/me/profile");
    signIn(account, "NONE");
    ASSERT_TRUE(accountStateOf(app).api);
    ASSERT_EQ(held.waiting(), 1u);

    row.meanwhile(account);
    account.harness.executor.runUntilIdle();
    // Changed just before the release, so the held reply is the one that carries this name. If it
    // turned up in the third row, the first client's answer would have overwritten the second
    // client's account.
    profileName = "遅れた応答";
    held.release();
    account.harness.executor.runUntilIdle();

    // Empty when no account is known, which is what is expected after a sign-out.
    const std::optional<nlohmann::json>& projected =
        accountStateOf(app).accountProjection.account();
    if (row.displayName) {
      ASSERT_TRUE(projected);
      EXPECT_EQ((*projected)["displayName"], *row.displayName);
    } else {
      EXPECT_FALSE(projected);
    }
  }
}

TEST(SignOutFlow, UnsavedTitlesAreFlushedAndOnlyAFailedFlushAsks) {
  struct Case {
    const char* name;
    bool savesFail;
    AlertChoice choice;  // when asked
    bool signedOut;
  };
  // The answer decides the outcome in the two failing rows only. The first row has one as well,
  // and the check that no alert was raised shows that it goes unused.
  for (const Case& row : {Case{"the titles save", false, AlertChoice::first, true},
                          Case{"a save fails, back to editing", true, AlertChoice::first, false},
                          Case{"a save fails, discard", true, AlertChoice::second, true}}) {
    SCOPED_TRACE(row.name);
    AccountHarness account;
    account.harness.useProductionEnvironment();
    account.harness.http.setHandler([](const HTTPRequest& request) {
      if (request.url.find("/v1/auth/logout") != std::string::npos) return loggedOut();
      if (request.url.find("/v1/users/me/profile") != std::string::npos)
        return jsonReply(profileOf("山田 太郎"));
      return readyReply();
    });
    AppDelegate& app = account.launch();
    signIn(account, "NONE");
    ASSERT_TRUE(accountStateOf(app).api);
    ScriptedFlows& flows = *account.harness.flows;
    flows.pendingTitles = 1;
    flows.titlesStillPendingAfterFlush = row.savesFail;
    account.harness.alerts.script(row.choice);
    // Discarding brings the pending count to zero while the alert is up, and going back to editing
    // leaves it, so the titles match the choice when the sign-out goes on.
    account.harness.alerts.whilePresented = [&](const AlertRequest&) {
      if (row.choice == AlertChoice::second) flows.pendingTitles = 0;
    };

    account.owner->signOut();
    // Checked before the executor runs: signOut has marked itself as pending and returned, and the
    // logout request must wait for the flush.
    EXPECT_TRUE(noteStateOf(app).noteTitleSignOutPending);
    EXPECT_EQ(requestsTo(account.harness.http, "/v1/auth/logout"), 0u);
    // The flush runs in a later turn; a successful one leaves nothing to save.
    if (!row.savesFail) flows.pendingTitles = 0;
    account.harness.executor.runUntilIdle();

    EXPECT_EQ(flows.count("flushTitleAutosaves"), 1u);
    // Cleared whatever the outcome, so a sign-out that went back to editing can be started again.
    EXPECT_FALSE(noteStateOf(app).noteTitleSignOutPending);
    if (row.savesFail) {
      ASSERT_EQ(account.harness.alerts.requests().size(), 1u);
      EXPECT_EQ(account.harness.alerts.requests()[0],
                (AlertRequest{"保存できていないタイトルがあります",
                              "このまま進むと、保存できていないタイトルの変更が失われます。",
                              "編集に戻る", "破棄してログアウト"}));
    } else {
      EXPECT_TRUE(account.harness.alerts.requests().empty());
    }
    EXPECT_EQ(requestsTo(account.harness.http, "/v1/auth/logout"), row.signedOut ? 1u : 0u);
    // Request, client and status text must agree: either all three show the sign-out or none does.
    EXPECT_EQ(static_cast<bool>(accountStateOf(app).api), !row.signedOut);
    EXPECT_EQ(accountStateOf(app).sessionStatus == "ログアウトしました", row.signedOut);
    if (!row.signedOut) {
      // Going back to editing must not touch the drafts, as they hold the only copy of the titles
      // that were not saved.
      EXPECT_EQ(flows.count("retireNoteTitleDrafts"), 0u);
    }
  }
}

std::string trialUserID(int index) {
  // The same format as in trialUser, so an expected ID can be compared with the ID of a listed
  // row.
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", index);
  return id;
}

// `count` pending applicants numbered from `from`.
nlohmann::json trialPage(int count, int from = 1) {
  // Made as an explicit array, because a page of 0 users must be sent as an empty list and a
  // default json value would be null.
  nlohmann::json users = nlohmann::json::array();
  // The upper end is exclusive: a count of 40 from 101 gives 101 to 140.
  for (int index = from; index < from + count; ++index)
    users.push_back(trialUser(index, "PENDING"));
  return {{"users", users}};
}

// A signed-in operator with the window open on the page `listReply` gives.
class PilotManagementWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    account.harness.useProductionEnvironment();
    // Reads listReply and commandReply when a request arrives, so a test sets the member first and
    // reloads or presses afterwards.
    account.harness.http.setHandler([this](const HTTPRequest& request) {
      if (request.url.find("/v1/admin/pilot-access") != std::string::npos) {
        if (request.method == "GET") {
          // Recorded for the paging tests, which read the cursor from the URL.
          listURLs.push_back(request.url);
          return listReply;
        }
        return commandReply;
      }
      return readyReply();
    });
    app = &account.launch();
    // With "NONE" no guide comes up, so the window opens at the first call.
    signIn(account, "NONE");
    ASSERT_TRUE(accountStateOf(*app).api);
    account.owner->showPilotManagement();
    account.harness.executor.runUntilIdle();
    panel = account.harness.accountSheets.pilotPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(account.owner->operatorWindow(), nullptr);
  }

  // Dereferences without a check. SetUp has asserted that the window exists, and it does until the
  // session ends.
  PilotManagementWindow& window() { return *account.owner->operatorWindow(); }
  // Lists again and waits for the answer.
  void reload() {
    window().reload();
    account.harness.executor.runUntilIdle();
  }
  std::optional<std::string> afterID(std::size_t request) const {
    const std::string& url = listURLs.at(request);
    const std::size_t at = url.find("after_id=");
    if (at == std::string::npos) return std::nullopt;
    // Skips the 9 characters of "after_id=" and takes the rest of the URL, so this works as long
    // as the cursor is the last parameter. A request for the first page has none and gives
    // nullopt.
    return url.substr(at + 9);
  }

  AccountHarness account;
  AppDelegate* app = nullptr;
  FakePilotManagementPanelView* panel = nullptr;
  // The defaults are a page of two pending applicants and a rejection of the first; tests
  // overwrite them as needed.
  FakeHTTPTransport::Reply listReply = jsonReply(trialPage(2));
  FakeHTTPTransport::Reply commandReply = jsonReply(trialUser(1, "REJECTED"));
  std::vector<std::string> listURLs;
};

constexpr char kListFailed[] = "一覧を取得できませんでした。接続を確認してから再度お試しください。";

TEST_F(PilotManagementWindowTest, APageIsShownWholeOrNotAtAll) {
  // 2^53 - 1, the largest value up to which a double holds all integers exactly. One more is
  // refused.
  constexpr std::int64_t kMaxCounter = 9007199254740991;
  // Changes one field of the first of two users and leaves the second valid. A null value removes
  // the field instead of sending null, which is how the last case gets a user without a counter.
  auto withFirstUser = [](const char* key, nlohmann::json value) {
    nlohmann::json page = trialPage(2);
    if (value.is_null())
      page["users"][0].erase(key);
    else
      page["users"][0][key] = std::move(value);
    return page;
  };
  struct Case {
    const char* name;
    nlohmann::json page;
    std::size_t rows;
    bool next;
    std::string feedback;
  };
  // A page holds at most 100 users. 99 offers no next page, a full 100 does, and 101 is refused.
  // An empty page is valid and has a text of its own. In the counter cases one bad user costs the
  // whole page, so 0 rows are left and not 1.
  const std::vector<Case> cases{
      {"99 users", trialPage(99), 99, false, ""},
      {"100 users", trialPage(100), 100, true, ""},
      {"101 users", trialPage(101), 0, false, kListFailed},
      {"no users", trialPage(0), 0, false, "表示する試用アカウントがありません。"},
      {"the largest counters", withFirstUser("openai_dispatches", kMaxCounter), 2, false, ""},
      {"a counter past 2^53 - 1", withFirstUser("openai_dispatches", kMaxCounter + 1), 0, false,
       kListFailed},
      {"a negative counter", withFirstUser("deepgram_connections", -1), 0, false, kListFailed},
      {"a fractional counter", withFirstUser("openai_dispatches", 1.5), 0, false, kListFailed},
      {"a Boolean counter", withFirstUser("deepgram_connections", true), 0, false, kListFailed},
      {"a counter missing", withFirstUser("deepgram_connections", nullptr), 0, false, kListFailed},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The page before is always a valid one, so a bad page has rows to drop.
    listReply = jsonReply(trialPage(3, 500));
    // Puts three rows on the window first, so that 0 rows after a bad page means they were
    // removed.
    reload();
    ASSERT_EQ(window().rows().size(), 3u);
    listReply = jsonReply(row.page);
    reload();
    EXPECT_EQ(window().rows().size(), row.rows);
    EXPECT_EQ(panel->titles.size(), row.rows);
    EXPECT_EQ(panel->content.next, row.next);
    // Refreshing stays possible after a failed page, which is the way back to a list.
    EXPECT_EQ(panel->content.refresh, true);
    EXPECT_EQ(panel->content.feedback, row.feedback);
    // The first row is selected whenever there is one; with no rows there is no selection.
    EXPECT_EQ(panel->selected, row.rows > 0 ? std::optional<std::size_t>(0) : std::nullopt);
  }
  // A counter at the bound is read as it is.
  listReply = jsonReply(withFirstUser("openai_dispatches", kMaxCounter));
  reload();
  // The bound appears digit for digit in the text. The other figure is the fixed 4 that trialUser
  // gives.
  EXPECT_EQ(panel->content.detail,
            "承認待ち\n今日（UTC）の利用件数  OpenAI 9007199254740991件  Deepgram接続 4件");
}

TEST_F(PilotManagementWindowTest, TheNextPageStartsAfterTheLastRow) {
  listReply = jsonReply(trialPage(100));
  reload();
  ASSERT_TRUE(panel->content.next);
  // Starts where the first page ended, with IDs 101 to 140, so that the two pages share no row.
  listReply = jsonReply(trialPage(40, 101));
  panel->press(&PilotManagementPanelActions::nextPage);
  account.harness.executor.runUntilIdle();
  // The cursor is the ID of the last row shown, number 100 here.
  EXPECT_EQ(afterID(listURLs.size() - 1), trialUserID(100));
  // Pages replace each other.
  ASSERT_EQ(window().rows().size(), 40u);
  // The first row is now 101 and the count is 40, not 140, so nothing of the first page is left.
  EXPECT_EQ(window().rows().front().id, trialUserID(101));
  EXPECT_FALSE(panel->content.next);

  // "一覧を更新" starts from the first page again.
  panel->press(&PilotManagementPanelActions::reload);
  account.harness.executor.runUntilIdle();
  EXPECT_EQ(afterID(listURLs.size() - 1), std::nullopt);

  // With no rows, the next page is the first.
  listReply = jsonReply(trialPage(101));
  // A page of 101 is refused and empties the window, which leaves no last row to take a cursor
  // from.
  reload();
  ASSERT_TRUE(window().rows().empty());
  // Called on the window directly, because after a refused page the panel does not offer the next
  // one.
  window().nextPage();
  account.harness.executor.runUntilIdle();
  EXPECT_EQ(afterID(listURLs.size() - 1), std::nullopt);
}

constexpr char kRequestID[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

FakeHTTPTransport::Reply serviceError(int status, const std::string& code) {
  // An error body with a code and a request ID; both can come back in the feedback text.
  return jsonReply({{"code", code}, {"request_id", kRequestID}}, status);
}

TEST_F(PilotManagementWindowTest, OperatorRequiredEmptiesTheListWithItsText) {
  // The part shared by listing and commands. Each puts its own sentence about what failed in front
  // of it.
  const std::string operatorAdvice =
      "運営権限のあるアカウントでログインしてください。 (OPERATOR_REQUIRED)\n問い合わせID " +
      std::string(kRequestID);
  // Listing: any failure empties the list.
  listReply = serviceError(403, "OPERATOR_REQUIRED");
  reload();
  EXPECT_TRUE(window().rows().empty());
  EXPECT_TRUE(panel->titles.empty());
  EXPECT_EQ(panel->content.feedback, "一覧を取得できませんでした。" + operatorAdvice);
  // With no rows there is nothing to page on from.
  EXPECT_FALSE(panel->content.next);

  // A command: only OPERATOR_REQUIRED empties it.
  struct Case {
    const char* name;
    FakeHTTPTransport::Reply reply;
    std::size_t rows;
    std::string feedback;
  };
  // Both replies are refusals of the same command and differ in what they mean for the list.
  // Without the operator's right the rows may no longer be shown; a request that changed leaves
  // both in place and asks for a refresh.
  const std::vector<Case> cases{
      {"operator required", serviceError(403, "OPERATOR_REQUIRED"), 0,
       "申請を却下できませんでした。" + operatorAdvice},
      {"request changed", serviceError(409, "PILOT_REQUEST_CHANGED"), 2,
       "申請を却下できませんでした。申請の状態が変わりました。一覧を更新してください。 "
       "(PILOT_REQUEST_CHANGED)\n問い合わせID " +
           std::string(kRequestID)},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Lists again for each case, since the case before may have emptied the window.
    listReply = jsonReply(trialPage(2));
    reload();
    ASSERT_EQ(window().rows().size(), 2u);
    commandReply = row.reply;
    // The first button confirms the rejection, so the command is really sent and gets the reply of
    // this case.
    panel->answers = {AlertChoice::first};
    panel->press(&PilotManagementPanelActions::reject);
    account.harness.executor.runUntilIdle();
    EXPECT_EQ(window().rows().size(), row.rows);
    EXPECT_EQ(panel->titles.size(), row.rows);
    EXPECT_EQ(panel->content.feedback, row.feedback);
    // A failed command must release the window, or the next one could not be started.
    EXPECT_FALSE(window().busy());
  }
}

}  // namespace
}  // namespace norvale
