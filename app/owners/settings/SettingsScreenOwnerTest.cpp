/*
 * Drives a launched application through its settings screen and checks what it projects, stores,
 * requests and asks the user. Commands mostly enter through the harness's post, while some tests
 * call the settings owner directly to reach it without that route. Work is queued, so a test must
 * run the executor and accept pushes before it reads the projection again. The quit test builds a
 * separate harness for each case, because one application's exit and alert records would otherwise
 * carry over into the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/lifecycle/TerminationController.h"
#include "app/owners/settings/SettingsScreenOwner.h"
#include "base/crypto/UUID.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/web/FakeWebView.h"

namespace norvale {
namespace settings_screen_owner_test {

using json = nlohmann::json;

FakeHTTPTransport::Reply reply(int status, const json& body) {
  FakeHTTPTransport::Reply answer;
  answer.status = status;
  answer.headers = HTTPHeaders{{"Content-Type", "application/json"}};
  answer.body = body.dump();
  return answer;
}

// A launched fixture application whose settings screen is the real one;
// every other owner is scripted and the service is a fake transport that
// records the paths it is asked for.
class SettingsScreen : public ::testing::Test {
 protected:
  // The owner factory has to be set before launch, since launch is what builds the application
  // around it. The HTTP handler goes in after the page has loaded, so requests served before that
  // point are not in paths_ and a test can read the list as the result of its own commands.
  SettingsScreen() {
    harness_.useFixtureEnvironment();
    harness_.makeOwners = [this](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness_.flows);
      owners.settings = makeSettingsScreenOwner(delegate);
      return owners;
    };
    harness_.launch();
    harness_.loadPage();
    harness_.http.setHandler([this](const HTTPRequest& request) {
      // Keeps the method and everything from "/v1/" on, query included, as in "GET
      // /v1/users/me/profile-details". A URL without "/v1/" would make find return npos and substr
      // throw std::out_of_range.
      paths_.push_back(request.method + " " + request.url.substr(request.url.find("/v1/")));
      return reply(503, {{"code", "UNAVAILABLE"}});
    });
  }

  AppDelegate& app() { return *harness_.delegate; }
  // Reads a fresh projection on each call and returns it by value, so a value saved earlier stays
  // as it was while later calls show the new state.
  json settings() { return harness_.projected()["settings"]; }
  std::string screen() { return harness_.projected()["screen"]; }
  // Order matters: queued work runs first, then the pushes waiting at that point are accepted.
  void run() {
    harness_.executor.runUntilIdle();
    harness_.acceptPushes();
  }

  AppHarness harness_;
  std::vector<std::string> paths_;
};

TEST_F(SettingsScreen, OpensAtASectionWithANewSessionAndLoadsItsSections) {
  // Taken before the command so the later comparison shows that opening advanced the epoch.
  const std::int64_t epoch = harness_.epoch();
  harness_.post("OPEN_SETTINGS", {{"section", "calendar"}});
  run();
  EXPECT_EQ(screen(), "SETTINGS");
  EXPECT_EQ(settings()["initialSection"], "calendar");
  const std::string session = settings()["sessionId"];
  EXPECT_TRUE(crypto::UUID::isCanonical(session)) << session;
  EXPECT_GT(harness_.epoch(), epoch);
  // rfind with position 0 can match only at the start, which makes this a prefix test. Two of the
  // expected paths end in a workspace id that the test does not spell out.
  const auto asked = [this](const std::string& prefix) {
    for (const std::string& path : paths_)
      if (path.rfind(prefix, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(asked("GET /v1/ai/summary-models?workspace_id=")) << ::testing::PrintToString(paths_);
  EXPECT_TRUE(asked("GET /v1/users/me/profile-details"));
  EXPECT_TRUE(asked("GET /v1/users/me/ai-preferences?workspace_id="));
  // The failed replies show each section's sentence.
  EXPECT_EQ(settings()["profile"]["loaded"], false);
  EXPECT_NE(settings()["profile"]["message"], "");
  // The summary notifications' section starts without an earlier screen's
  // operation or permission reading, and leaves none behind.
  EXPECT_EQ(harness_.flows->count("resetSummaryNotificationSettings"), 1u);

  harness_.post("CLOSE_SETTINGS");
  run();
  EXPECT_EQ(screen(), "LIST");
  EXPECT_EQ(settings()["sessionId"], "");
  EXPECT_EQ(settings()["initialSection"], "preferences");
  EXPECT_EQ(settings()["profile"]["message"], "") << "the sections went with the session";
  // The count is cumulative: one reset from opening and a second from closing.
  EXPECT_EQ(harness_.flows->count("resetSummaryNotificationSettings"), 2u);

  harness_.post("OPEN_SETTINGS");
  run();
  EXPECT_NE(settings()["sessionId"], session) << "every opening is a new session";
}

TEST_F(SettingsScreen, AnUnknownSectionOpensNothing) {
  // Calls the owner directly with a section it does not know. The empty path list shows that no
  // section load was started either.
  app().owners().settings->openSettingsSection("network");
  run();
  EXPECT_EQ(screen(), "LIST");
  EXPECT_TRUE(paths_.empty());
}

TEST_F(SettingsScreen, TheAppearanceIsStoredAndApplied) {
  harness_.post("OPEN_SETTINGS");
  run();
  harness_.post("SET_APPEARANCE", {{"theme", "DARK"}});
  run();
  EXPECT_EQ(harness_.desktop.appearanceOverride(), Appearance::dark);
  EXPECT_EQ(harness_.defaults->value("QuorelAppearance"), json("DARK"));
  EXPECT_EQ(settings()["theme"], "DARK");
  harness_.post("SET_APPEARANCE", {{"theme", "SYSTEM"}});
  run();
  // SYSTEM is expressed as the absence of an override, not as a third appearance value.
  EXPECT_EQ(harness_.desktop.appearanceOverride(), std::nullopt);
}

TEST_F(SettingsScreen, LocalSwitchesAndTheDiagnosticsSection) {
  harness_.post("OPEN_SETTINGS");
  run();
  harness_.post("SET_CALENDAR_MENU_DISPLAY", {{"enabled", true}});
  harness_.post("SET_RECORDING_PREFERENCES",
                {{"indicator", false}, {"reposition", true}, {"pauseMedia", false}});
  run();
  EXPECT_EQ(settings()["calendarMenuDisplay"], true);
  EXPECT_EQ(settings()["calendarMenuDisplaySaveFailed"], false);
  EXPECT_EQ(settings()["recording"]["indicator"], false);
  EXPECT_EQ(settings()["recording"]["reposition"], true);

  harness_.post("PREPARE_LOCAL_DIAGNOSTICS");
  run();
  EXPECT_EQ(settings()["diagnostics"]["phase"], "READY");
  EXPECT_EQ(settings()["diagnostics"]["report"]["session"], "active");
  harness_.post("CANCEL_LOCAL_DIAGNOSTICS");
  run();
  EXPECT_EQ(settings()["diagnostics"]["phase"], "EMPTY");
}

TEST_F(SettingsScreen, MeetingOfferPreferencesAreStoredOnlyFromOpenSettings) {
  // The switch itself stays on here; just two kinds are turned off. They are listed as BROWSER,
  // ZOOM on purpose, because the saved and projected lists are expected as ZOOM, BROWSER whatever
  // order the command used.
  const json off = {{"enabled", true}, {"disabledKinds", {"BROWSER", "ZOOM"}}};
  // Closed settings take nothing.
  app().owners().settings->handleSettingsCommand("SET_MEETING_ACTIVITY_NOTIFICATIONS", off);
  run();
  EXPECT_EQ(harness_.defaults->value("QuorelMeetingActivityNotificationsV1"), std::nullopt);
  EXPECT_EQ(harness_.flows->count("activitySettingsChanging"), 0u);

  harness_.post("OPEN_SETTINGS");
  run();
  EXPECT_EQ(settings()["meetingActivityNotifications"]["enabled"], true);
  EXPECT_EQ(settings()["meetingActivityNotifications"]["available"], true);
  // Payloads the preferences refuse change nothing.
  for (const json& refused :
       {json{{"enabled", 1}, {"disabledKinds", json::array()}},
        json{{"enabled", true}, {"disabledKinds", {"ZOOM", "ZOOM"}}},
        json{{"enabled", true}, {"disabledKinds", {"SKYPE"}}},
        json{{"enabled", true}, {"disabledKinds", json::array()}, {"extra", 1}}}) {
    // Settings are open now, so a refusal comes from the payload. Each one breaks a single rule: a
    // number in place of a boolean, a repeated kind, an unknown kind, and an extra key.
    app().owners().settings->handleSettingsCommand("SET_MEETING_ACTIVITY_NOTIFICATIONS", refused);
    run();
    EXPECT_EQ(harness_.defaults->value("QuorelMeetingActivityNotificationsV1"), std::nullopt)
        << refused.dump();
  }
  // A refused payload must be rejected before the change is announced, so the count is still zero
  // here.
  EXPECT_EQ(harness_.flows->count("activitySettingsChanging"), 0u);

  harness_.post("SET_MEETING_ACTIVITY_NOTIFICATIONS", off);
  run();
  // An accepted start is withdrawn and observation stops before the save.
  EXPECT_EQ(harness_.flows->count("activitySettingsChanging"), 1u);
  EXPECT_EQ(
      harness_.defaults->value("QuorelMeetingActivityNotificationsV1"),
      json({{"schema_version", 1}, {"enabled", true}, {"disabled_kinds", {"ZOOM", "BROWSER"}}}));
  EXPECT_EQ(settings()["meetingActivityNotifications"]["disabledKinds"],
            json::array({"ZOOM", "BROWSER"}));
}

TEST_F(SettingsScreen, ALoginItemOutsideAPackagedInstallationIsUnavailable) {
  harness_.post("OPEN_SETTINGS");
  run();
  EXPECT_EQ(settings()["launchAtLogin"]["status"], "UNAVAILABLE");
  EXPECT_EQ(settings()["launchAtLogin"]["message"],
            "このアプリではログイン時起動を設定できません。");
  harness_.post("SET_LOGIN_ITEM", {{"enabled", true}});
  run();
  EXPECT_EQ(settings()["launchAtLogin"]["status"], "UNAVAILABLE");
}

TEST_F(SettingsScreen, SigningOutResetsTheScreen) {
  harness_.post("OPEN_SETTINGS");
  run();
  // Read after opening, so the increase checked below belongs to the reset and not to the opening.
  const std::int64_t epoch = harness_.epoch();
  app().owners().settings->resetSettings();
  app().publishShell(false);
  run();
  EXPECT_EQ(screen(), "LIST");
  EXPECT_GT(harness_.epoch(), epoch);
  EXPECT_FALSE(app().settings().settingsOpen);
}

// A quit with settings open waits for the page's draft state: each answer
// (or none) decides whether the program leaves, asking the user when the
// page holds changes or cannot tell.
TEST_F(SettingsScreen, AQuitAsksThePageAndTheUserAsItsDraftStateSays) {
  // One row of the quit decision table. When user is empty no alert choice is scripted, which fits
  // the rows where asked is false. Busy is the row that stays without asking: the page's own state
  // refuses the quit.
  struct Case {
    const char* name;
    std::optional<json> answer;  // none: the page never answers
    std::optional<AlertChoice> user;
    bool asked;
    bool quits;
  };
  const std::vector<Case> cases{
      {"nothing unsaved", json{{"dirty", false}, {"busy", false}}, std::nullopt, false, true},
      {"unsaved, discarded", json{{"dirty", true}, {"busy", false}}, AlertChoice::second, true,
       true},
      {"unsaved, kept", json{{"dirty", true}, {"busy", false}}, AlertChoice::first, true, false},
      {"busy", json{{"dirty", false}, {"busy", true}}, std::nullopt, false, false},
      {"no answer: the user decides", std::nullopt, AlertChoice::second, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness harness;
    harness.useFixtureEnvironment();
    harness.makeOwners = [&harness](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness.flows);
      owners.settings = makeSettingsScreenOwner(delegate);
      return owners;
    };
    harness.launch();
    harness.loadPage();
    harness.post("OPEN_SETTINGS");
    harness.executor.runUntilIdle();
    harness.acceptPushes();
    AppDelegate& d = *harness.delegate;
    ASSERT_TRUE(d.settings().settingsOpen);
    // The choice must be scripted before the quit is requested, so that it is ready when the alert
    // appears.
    if (c.user) harness.alerts.script(*c.user);
    const std::size_t alertsBefore = harness.alerts.requests().size();
    d.termination().request(QuitSource::menu);
    harness.executor.runUntilIdle();
    bool answered = false;
    if (FakeWebView* view = harness.kit.shellView()) {
      const auto& calls = view->pendingPageCalls();
      for (std::size_t i = 0; i < calls.size(); ++i) {
        // Other page calls may be pending too, so the draft query is found by its function name.
        // In the row without an answer every call is skipped and the query stays pending.
        if (calls[i].call.body.find("norvaleSettingsDraftState") == std::string::npos || !c.answer)
          continue;
        // The session id is created at opening, so it cannot be part of the table and is added to
        // the answer here.
        json value = *c.answer;
        value["sessionId"] = d.settings().settingsSessionID;
        view->answerPageCallForTesting(i, value);
        answered = true;
        break;
      }
    }
    // Fails if an expected draft query was not found or there was no shell view, so a row cannot
    // pass without its answer having been delivered.
    EXPECT_EQ(answered, c.answer.has_value());
    // Moves the executor's clock on by three seconds. With no page answer, this is what carries
    // the quit past its wait and on to the alert.
    harness.executor.advance(std::chrono::seconds(3));
    harness.executor.runUntilIdle();
    EXPECT_EQ(harness.alerts.requests().size() > alertsBefore, c.asked);
    // The second button is the one that discards, which is why AlertChoice::second leads to
    // leaving and AlertChoice::first to staying.
    if (c.asked) EXPECT_EQ(harness.alerts.requests().back().secondButton, "変更を破棄して閉じる");
    EXPECT_EQ(harness.application.leaveCount > 0, c.quits);
    // Holds for both outcomes: a quit that was refused must not stay pending either.
    EXPECT_FALSE(d.launch().exitRequestPending);
  }
}

TEST_F(SettingsScreen, TheSelfTestOutsideASignedInstallationIsBlocked) {
  ::testing::internal::CaptureStdout();
  const bool ran = app().owners().settings->runKeychainSelfTestIfRequested(
      {"norvale", "--signed-keychain-self-test"});
  // Ends the capture before the expectations run, so their failure messages reach the real output.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ran);
  // The pieces join into a single line that is compared byte for byte, so key order and the final
  // newline count. A true result means the flag was handled, even though the reported status is
  // blocked.
  EXPECT_EQ(printed,
            R"({"audio_capture":"NOT_RUN","developer_id_distribution":"NOT_VERIFIED_BY_PROBE",)"
            R"("production_auth":"NOT_RUN","provider_api":"NOT_RUN",)"
            R"("scope":"SIGNED_APP_DATA_PROTECTION_KEYCHAIN",)"
            R"("status":"BLOCKED_SIGNED_PROFILE_REQUIRED"})"
            "\n");
  // The flag has to match exactly; with "=1" appended it is not taken as a request.
  EXPECT_FALSE(
      app().owners().settings->runKeychainSelfTestIfRequested({"--signed-keychain-self-test=1"}));
}

}  // namespace settings_screen_owner_test
}  // namespace norvale
