/*
 * Runs whole launches against the harness's fakes and checks what the launch leaves behind:
 * account state, headline, projected shell state, window calls, menu, timers and audio sweeps.
 * Variables, stored defaults, fake editors and HTTP replies have to be set before launch(),
 * because the launch reads them while it runs. Most tests choose the fixture or the production
 * environment first and then change single values. Time moves only through the harness's executor,
 * which lets the timer tests expect exact counts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/AppHarnessForTesting.h"
#include "app/AppTimers.h"
#include "app/LaunchSequence.h"
#include "base/log/LogCapture.h"
#include "features/notes/editor/host/FakeNoteEditorHost.h"
#include "features/session/client/APIClient.h"
#include "platform/preferences/MemoryUserDefaults.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// Keeps the menu's own order, so that comparing the result checks the order as well as the titles.
std::vector<std::string> titles(const FakeAppMenu& menu) {
  std::vector<std::string> result;
  for (const AppMenuItem& item : menu.items) result.push_back(item.title);
  return result;
}

// Follows one fixture launch from the client to the revealed window. The headline is the proof
// that decideFirstScreen found both a client and a valid workspace.
TEST(LaunchSequence, FixtureModeConnectsAndPublishesBeforeThePageStarts) {
  log::LogCaptureForTesting log;
  AppHarness harness;
  harness.useFixtureEnvironment();
  // Passing false leaves the page unloaded, so the state can be examined at revision 0; loadPage()
  // below then brings the first push and revision 1.
  AppDelegate& app = harness.launch(false);

  ASSERT_TRUE(accountStateOf(app).api);
  EXPECT_EQ(accountStateOf(app).api->state(), SessionState::active);
  EXPECT_EQ(accountStateOf(app).userID, AppHarness::kUser);
  EXPECT_EQ(noteStateOf(app).status(), "検証セッションで接続できます");
  EXPECT_TRUE(app.launch().fixtureMode);
  // Fixture mode returns from decideFirstScreen before prepareStartup, so there is no coordinator,
  // yet the projected phase is READY.
  EXPECT_FALSE(app.launch().startup);

  // The first state exists before the page loads, and the page gets it on
  // its first push.
  EXPECT_EQ(harness.revision(), 0);
  json state = harness.projected();
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["status"], "検証セッションで接続できます");
  EXPECT_EQ(state["contextEpoch"], 2);
  EXPECT_EQ(state["startup"]["phase"], "READY");
  harness.loadPage();
  EXPECT_EQ(harness.revision(), 1);
  EXPECT_TRUE(app.probeForTesting().revealed);
  EXPECT_EQ(harness.observer.presentations, 1);

  // The whole list is compared, so an extra, missing or reordered call to the window kit fails the
  // test.
  EXPECT_EQ(harness.kit.calls, (std::vector<std::string>{
                                   "window", "shellHost", "pinShell", "dragRegion", "noteImageDrop",
                                   "inactiveCover", "launchCover", "missionControlMonitor"}));
  EXPECT_EQ(harness.kit.window().presentCount, 1);
  EXPECT_EQ(harness.kit.window().centerCount, 1);
  EXPECT_EQ(harness.application.activations, 1);
  EXPECT_TRUE(app.timers().running());

  EXPECT_EQ(log.matching("not built yet, standing in: account and login, note documents").size(),
            1u);
  EXPECT_EQ(log.matching("the note editor is not built yet; its status is left alone").size(), 1u);
}

// One changed environment and its expected result: whether a client exists, the headline from
// decideFirstScreen, and the account's own session status. The two texts are separate because a
// client can exist while the headline reports a missing login.
struct EnvironmentCase {
  const char* name;
  std::map<std::string, std::string, std::less<>> changes;  // "" removes the variable
  bool client;
  const char* status;
  const char* sessionStatus;
};

// The editor made at launch tells the cursor mirrors each time its page
// finished loading, so they reach the new page before the next publication.
TEST(LaunchSequence, TheEditorsLoadedPageReplansTheControlCursors) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  // The fake has to be in place before launch(), which asks for the editor exactly once.
  harness.flows->editorToMake = std::make_unique<FakeNoteEditorHost>();
  AppDelegate& app = harness.launch();
  ASSERT_TRUE(app.windows().editor);
  // The callback is copied out and called by hand, in place of a real page load.
  const std::function<void()> loaded = app.windows().editor->callbacks().onCursorDocumentReady;
  ASSERT_TRUE(loaded);
  // Counted from here because the launch itself may already have applied plans.
  const int before = harness.flows->cursorPlansApplied;
  loaded();
  EXPECT_EQ(harness.flows->cursorPlansApplied, before + 1);
}

// Tells apart the ways a fixture login can fail. A bad user keeps "未接続", so no client was even
// attempted; a storage problem shows the failure text set in buildFixtureSession's catch; a bad
// workspace still gets a client and fails only in the headline.
TEST(LaunchSequence, FixtureEnvironmentCases) {
  // The last two rows are inputs that must not fail: an upper-case user still has to end up as
  // kUser, and a lifetime of "15m" must not prevent the connection.
  const std::vector<EnvironmentCase> cases = {
      {"no user", {{"NORVALE_USER_ID", ""}}, false, "検証用ログイン設定がありません。", "未接続"},
      {"user not a UUID",
       {{"NORVALE_USER_ID", "someone"}},
       false,
       "検証用ログイン設定がありません。",
       "未接続"},
      {"workspace not a UUID",
       {{"NORVALE_WORKSPACE_ID", "home"}},
       true,
       "検証用ログイン設定がありません。",
       "未接続"},
      {"unknown storage",
       {{"NORVALE_CREDENTIAL_STORAGE", "disk"}},
       false,
       "検証用ログイン設定がありません。",
       "検証セッションを開始できません。Keychainと接続設定を確認してください。"},
      {"keychain storage without a secret store",
       {{"NORVALE_CREDENTIAL_STORAGE", ""}},
       false,
       "検証用ログイン設定がありません。",
       "検証セッションを開始できません。Keychainと接続設定を確認してください。"},
      {"upper-case user",
       {{"NORVALE_USER_ID", "0F8FAD5B-D9CB-469F-A165-70867728950E"}},
       true,
       "検証セッションで接続できます",
       "未接続"},
      {"bad lifetime",
       {{"NORVALE_ACCESS_EXPIRES_IN", "15m"}},
       true,
       "検証セッションで接続できます",
       "未接続"},
  };
  for (const EnvironmentCase& test : cases) {
    SCOPED_TRACE(test.name);
    // A new harness for each row, so no variable or account state carries over to the next.
    AppHarness harness;
    harness.useFixtureEnvironment();
    for (const auto& [name, value] : test.changes) {
      // An empty value removes the variable, since one that is absent and one that is set to ""
      // are different inputs.
      if (value.empty())
        harness.environment.erase(name);
      else
        harness.environment[name] = value;
    }
    AppDelegate& app = harness.launch(false);
    EXPECT_EQ(accountStateOf(app).api != nullptr, test.client);
    EXPECT_EQ(noteStateOf(app).status(), test.status);
    EXPECT_EQ(accountStateOf(app).sessionStatus, test.sessionStatus);
    EXPECT_TRUE(app.launch().fixtureMode);
    // The user is compared only where a client is expected; the other rows may have none.
    if (test.client) {
      EXPECT_EQ(accountStateOf(app).userID, AppHarness::kUser);
    }
  }
}

// All the fixture variables stay set and only the mode is spoiled, so any of them that leaked into
// production would show up below.
TEST(LaunchSequence, ProductionModeIgnoresTheFixtureVariables) {
  // Near misses on purpose: a capital letter, a trailing space and an empty value must each count
  // as production.
  for (const char* mode : {"Fixture", "fixture ", ""}) {
    SCOPED_TRACE(mode);
    AppHarness harness;
    harness.useFixtureEnvironment();
    harness.environment["NORVALE_SESSION_MODE"] = mode;
    // If this profile were applied, the window would be 960 by 640 and the appearance dark; the
    // checks below expect the default size and no override.
    harness.environment["NORVALE_UI_PROFILE"] = "narrow-dark";
    AppDelegate& app = harness.launch();
    EXPECT_FALSE(app.launch().fixtureMode);
    EXPECT_FALSE(accountStateOf(app).api);
    EXPECT_EQ(accountStateOf(app).userID, "");
    EXPECT_EQ(accountStateOf(app).credentialStorage, "keychain");
    // The profile is the fixture session's alone.
    EXPECT_EQ(harness.kit.windowSize, (UISize{1200, 840}));
    EXPECT_FALSE(harness.desktop.appearanceOverride());
    ASSERT_TRUE(app.launch().startup);
  }
}

// The projected start-up must equal the coordinator's own snapshot, and neither login flow may
// have begun. The headline is empty because decideFirstScreen clears it before the start-up is
// prepared.
TEST(LaunchSequence, WithoutAConfigurationTheStartupStopsAtOnce) {
  AppHarness harness;  // no variable at all: production without a route
  AppDelegate& app = harness.launch();
  EXPECT_FALSE(app.launch().launchConfiguration);
  EXPECT_EQ(accountStateOf(app).workspace, "");
  ASSERT_TRUE(app.launch().startup);
  EXPECT_EQ(harness.projected()["startup"], app.launch().startup->snapshot());
  EXPECT_EQ(harness.projected()["startup"]["phase"], "CONFIGURATION_REQUIRED");
  EXPECT_EQ(harness.flows->count("showLogin"), 0u);
  EXPECT_EQ(harness.flows->count("restoreProductionLogin"), 0u);
  EXPECT_EQ(harness.projected()["status"], "");
}

TEST(LaunchSequence, ProductionReachesReadyAndShowsTheLogin) {
  AppHarness harness;
  harness.useProductionEnvironment();
  // The reply is installed before launch() because the start-up sends its request during the
  // launch; this body is what lets the phase reach ready.
  harness.http.setHandler([](const HTTPRequest&) {
    FakeHTTPTransport::Reply reply;
    reply.body = R"({"protocol":"quorel-native-v1","ready":true})";
    return reply;
  });
  AppDelegate& app = harness.launch();
  EXPECT_EQ(app.launch().startup->phase(), NativeStartupCoordinator::Phase::ready);
  EXPECT_EQ(accountStateOf(app).workspace, AppHarness::kWorkspace);
  // The stored login is tried once and the login is shown once; a second call of either would mean
  // that the ready step ran twice.
  EXPECT_EQ(harness.flows->count("restoreProductionLogin"), 1u);
  EXPECT_EQ(harness.flows->count("showLogin"), 1u);
  EXPECT_EQ(harness.projected()["startup"]["phase"], "READY");
  // The headline carries no word of the development session.
  EXPECT_EQ(noteStateOf(app).status(), "");
}

// The unknown "narrow-blue" must fall back as a whole, to 1200 by 840 with no override, and not be
// taken as narrow because of its first half.
TEST(LaunchSequence, NarrowDarkProfileInFixtureMode) {
  struct Case {
    const char* profile;
    UISize size;
    std::optional<Appearance> appearance;
  };
  for (const Case& test : {Case{"narrow-dark", {960, 640}, Appearance::dark},
                           Case{"wide-light", {1200, 840}, Appearance::light},
                           Case{"narrow-blue", {1200, 840}, std::nullopt}}) {
    SCOPED_TRACE(test.profile);
    AppHarness harness;
    harness.useFixtureEnvironment();
    harness.environment["NORVALE_UI_PROFILE"] = test.profile;
    harness.launch();
    EXPECT_EQ(harness.kit.windowSize, test.size);
    EXPECT_EQ(harness.desktop.appearanceOverride(), test.appearance);
  }
}

TEST(LaunchSequence, StoredAppearanceIsAppliedBeforeTheProfile) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  // make() comes first so that the stored defaults can be written before launch() reads them.
  harness.make();
  harness.defaults->setValue(LocalSettingsPreferences::appearanceKey, "DARK");
  harness.launch();
  EXPECT_EQ(harness.desktop.appearanceOverride(), Appearance::dark);
}

// Both lists are complete, so an additional item fails the test. Settings and stopping the
// recording come first and quitting last in both modes, while the entries between them depend on
// the mode.
TEST(LaunchSequence, MenuInFinalOrderPerMode) {
  {
    AppHarness harness;
    harness.useFixtureEnvironment();
    harness.launch();
    EXPECT_EQ(titles(harness.menu),
              (std::vector<std::string>{"設定…", "録音を停止", "開発用接続情報…", "終了"}));
    EXPECT_EQ(harness.menu.items[0].accelerator, "<Primary>comma");
    EXPECT_EQ(harness.menu.items[3].accelerator, "<Primary>q");
    EXPECT_EQ(harness.menu.editTitle, "編集");
    EXPECT_EQ(harness.menu.editItems.size(), 6u);
    EXPECT_EQ(harness.menu.editItems[0].accelerator, "<Primary>z");
  }
  {
    AppHarness harness;
    harness.useProductionEnvironment();
    harness.launch();
    EXPECT_EQ(titles(harness.menu),
              (std::vector<std::string>{"設定…", "録音を停止", "ログイン…", "ログアウト",
                                        "試用者の管理…", "終了"}));
    // Index 2 is the login item here; in fixture mode the same position holds the development
    // entry.
    EXPECT_EQ(harness.menu.items[2].accelerator, "<Primary>l");
  }
}

// Uses the two callbacks exactly as the status item received them at launch, so both the policy
// lookup and the window handling are covered.
TEST(LaunchSequence, StatusItemGetsTheVersionAndThePolicy) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  EXPECT_EQ(harness.flows->count("installStatusItem 0.1.0"), 1u);
  ASSERT_TRUE(harness.flows->statusAllowed);
  EXPECT_TRUE(harness.flows->statusAllowed(WindowAction::open));

  harness.kit.window().hide();
  harness.flows->statusPerform(WindowAction::open);
  EXPECT_TRUE(harness.kit.window().presence().visible);

  // While a sheet is up only opening and quitting stay allowed.
  app.showDevelopment();
  ASSERT_TRUE(app.windows().auxiliaryPanel);
  EXPECT_FALSE(harness.flows->statusAllowed(WindowAction::settings));
  // Performed although it was just refused: performStatusItemAction asks the policy itself, so
  // settings must stay unopened even when a caller skips the question.
  harness.flows->statusPerform(WindowAction::settings);
  EXPECT_EQ(harness.flows->count("openSettingsSection preferences"), 0u);
}

// Ten publications in 1000 ms make one shell tick per 100 ms, with the access check and the
// meeting observation once in the same second.
TEST(LaunchSequence, TimersTickOnVirtualTimeAndPauseUnderAnAlert) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  harness.launch();
  const std::size_t before = harness.publications();
  harness.executor.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(harness.publications() - before, 10u);
  EXPECT_EQ(harness.flows->count("checkAccess"), 1u);
  EXPECT_EQ(harness.flows->count("updateMeetingActivityObservation"), 1u);

  // An alert's nested loop runs due jobs; the timers skip meanwhile.
  std::size_t during = 0;
  // This runs while the alert is up, so a full second passes inside its nested loop, and that
  // second must add no publication and no access check.
  harness.alerts.whilePresented = [&](const AlertRequest&) {
    const std::size_t start = harness.publications();
    harness.executor.advance(std::chrono::milliseconds(1000));
    during = harness.publications() - start;
  };
  harness.alerts.run({"?", "", "a", "b"});
  EXPECT_EQ(during, 0u);
  EXPECT_EQ(harness.flows->count("checkAccess"), 1u);
  // A fresh baseline after the alert. 300 ms must give 3 publications: the timers have resumed,
  // and the ten skipped ticks are not made up, which would give 13.
  const std::size_t after = harness.publications();
  harness.executor.advance(std::chrono::milliseconds(300));
  EXPECT_EQ(harness.publications() - after, 3u);
}

// At 59 seconds nothing has been made; the 60th brings the first sweep with a usable session and
// so the sweeper. After suspendAudioCleanup another 60 seconds must leave the count at 1, although
// the sweeper is gone and an unsuspended sweep would make a new one.
TEST(LaunchSequence, RetainedAudioSweepNeedsAUsableSession) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  // The launch sweeps once before the session exists, then once a minute.
  // The uptime clock jumps, so each timer fires once per step instead of
  // running every shell tick of the minute.
  EXPECT_EQ(harness.flows->count("makeSweeper"), 0u);
  harness.executor.jump(ClockKind::uptime, std::chrono::seconds(59));
  EXPECT_EQ(harness.flows->count("makeSweeper"), 0u);
  harness.executor.jump(ClockKind::uptime, std::chrono::seconds(1));
  EXPECT_EQ(harness.flows->count("makeSweeper"), 1u);
  app.launchSequence().suspendAudioCleanup();
  harness.executor.jump(ClockKind::uptime, std::chrono::seconds(60));
  EXPECT_EQ(harness.flows->count("makeSweeper"), 1u);
}

}  // namespace
}  // namespace norvale
