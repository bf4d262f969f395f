#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/composition/AppSettingsEnvironment.h"
#include "app/lifecycle/TerminationController.h"
#include "base/crypto/Base64.h"
#include "base/crypto/Ed25519SigningKeyForTesting.h"
#include "base/crypto/UUID.h"
#include "features/chat/flows/ChatStateForTesting.h"
#include "features/home/flows/HomeStateForTesting.h"
#include "features/notes/editor/host/FakeNoteEditorHost.h"
#include "features/recipes/flows/RecipeStateForTesting.h"
#include "features/recording/coordinator/AudioPlatform.h"
#include "features/recording/flows/CapturePredicates.h"
#include "features/recording/panel/rules/CapturePreferences.h"
#include "features/recording/panel/rules/CapturePreferencesStore.h"
#include "features/session/client/APIClient.h"
#include "features/settings/glue/SettingsLiveMicrophone.h"
#include "features/settings/glue/SettingsQuitTrap.h"
#include "features/settings/glue/SettingsScreenOwner.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FakeInactiveCoverView.h"
#include "platform/ui/ModalRegistry.h"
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
  SettingsScreen() {
    harness_.useFixtureEnvironment();
    harness_.makeOwners = [this](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness_.flows);
      owners.settings = makeSettingsScreenOwner(makeAppSettingsEnvironment(delegate));
      return owners;
    };
    harness_.launch();
    harness_.loadPage();
    harness_.http.setHandler([this](const HTTPRequest& request) {
      paths_.push_back(request.method + " " + request.url.substr(request.url.find("/v1/")));
      return reply(503, {{"code", "UNAVAILABLE"}});
    });
  }

  AppDelegate& app() { return *harness_.delegate; }
  // A payload handed to the settings screen's own handler, read as the
  // bridge reads it, without the dispatch's settings filter in front.
  using Direct = std::function<void(SettingsScreen&, const json&)>;
  template <typename Payload>
  static Direct direct(void (SettingsCommandFlows::*run)(const Payload&)) {
    return [run](SettingsScreen& test, const json& payload) {
      const std::optional<Payload> read = Payload::read(payload);
      ASSERT_TRUE(read) << payload.dump();
      (test.app().owners().settings->settingsCommands()->*run)(*read);
    };
  }
  json settings() { return harness_.projected()["settings"]; }
  std::string screen() { return harness_.projected()["screen"]; }
  void run() {
    harness_.executor.runUntilIdle();
    harness_.acceptPushes();
  }

  AppHarness harness_;
  std::vector<std::string> paths_;
};

TEST_F(SettingsScreen, OpensAtASectionWithANewSessionAndLoadsItsSections) {
  const std::int64_t epoch = harness_.epoch();
  harness_.post("OPEN_SETTINGS", {{"section", "calendar"}});
  run();
  EXPECT_EQ(screen(), "SETTINGS");
  EXPECT_EQ(settings()["initialSection"], "calendar");
  const std::string session = settings()["sessionId"];
  EXPECT_TRUE(crypto::UUID::isCanonical(session)) << session;
  EXPECT_GT(harness_.epoch(), epoch);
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
  EXPECT_EQ(harness_.flows->count("resetSummaryNotificationSettings"), 2u);

  harness_.post("OPEN_SETTINGS");
  run();
  EXPECT_NE(settings()["sessionId"], session) << "every opening is a new session";
}

// The name saved in the profile section is the account's name on every
// screen at once; a save that the service did not confirm leaves it.
TEST_F(SettingsScreen, ASavedProfileRenamesTheAccount) {
  const std::string user = accountStateOf(app()).userID;
  const auto profile = [&](int version, const std::string& name) {
    return json{{"user_id", user},
                {"version", version},
                {"display_name", name},
                {"display_email", "hanako@example.jp"},
                {"job_title", nullptr},
                {"company_name", nullptr},
                {"linkedin_username", nullptr},
                {"company_description", nullptr}};
  };
  int patches = 0;
  harness_.http.setHandler([&](const HTTPRequest& request) {
    if (request.url.find("/v1/users/me/profile-details") == std::string::npos)
      return reply(503, {{"code", "UNAVAILABLE"}});
    if (request.method == "GET") return reply(200, profile(4, "山田 花子"));
    patches += 1;
    // The second save comes back with another name than was sent.
    return reply(200, profile(4 + patches, patches == 1 ? "山田 太郎" : "別の名前"));
  });
  harness_.post("OPEN_SETTINGS");
  run();
  ASSERT_EQ(settings()["profile"]["loaded"], true) << settings()["profile"].dump();
  const json fields = {{"displayName", "山田 太郎"},
                       {"jobTitle", ""},
                       {"companyName", ""},
                       {"linkedinUsername", ""},
                       {"companyDescription", ""}};
  harness_.post("SAVE_PROFILE", fields);
  run();
  EXPECT_EQ(patches, 1);
  EXPECT_EQ(harness_.projected()["account"],
            (json{{"displayName", "山田 太郎"}, {"email", "hanako@example.jp"}}));

  json other = fields;
  other["displayName"] = "山田 次郎";
  harness_.post("SAVE_PROFILE", other);
  run();
  EXPECT_EQ(patches, 2);
  EXPECT_NE(settings()["profile"]["message"], "保存しました。");
  EXPECT_EQ(harness_.projected()["account"]["displayName"], "山田 太郎");
}

TEST_F(SettingsScreen, AnUnknownSectionOpensNothing) {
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

// The device's own switches change only from the open settings, and each
// acts at once: the overview's cover, the recording indicator and the
// calendar menu follow without waiting for their next change or tick.
TEST_F(SettingsScreen, TheDevicesSwitchesActAtOnceAndOnlyFromOpenSettings) {
  using S = SettingsCommandFlows;
  struct Switch {
    const char* action;
    Direct direct;
    json payload;
    const char* key;
    json stored;
  };
  const std::vector<Switch> switches = {
      {"SET_APPEARANCE",
       direct(&S::setAppearance),
       {{"theme", "DARK"}},
       "QuorelAppearance",
       "DARK"},
      {"SET_MISSION_CONTROL",
       direct(&S::setMissionControl),
       {{"enabled", false}},
       "QuorelMissionControlCover",
       false},
      {"SET_RECORDING_PREFERENCES",
       direct(&S::setRecordingPreferences),
       {{"indicator", false}, {"reposition", true}, {"pauseMedia", true}},
       "QuorelRecordingReposition",
       true},
      {"SET_CALENDAR_MENU_DISPLAY",
       direct(&S::setCalendarMenuDisplay),
       {{"enabled", true}},
       "QuorelCalendarMenuDisplay",
       true},
      {"SET_CALENDAR_ZERO_PARTICIPANTS",
       direct(&S::setCalendarZeroParticipants),
       {{"enabled", true}},
       "QuorelCalendarShowZeroParticipants",
       true},
  };
  // Closed settings: nothing is stored, nothing acts.
  for (const Switch& each : switches) {
    harness_.flows->calls.clear();
    each.direct(*this, each.payload);
    run();
    EXPECT_EQ(harness_.defaults->value(each.key), std::nullopt) << each.action;
    EXPECT_EQ(harness_.flows->calls, std::vector<std::string>{}) << each.action;
  }
  EXPECT_EQ(harness_.desktop.appearanceOverride(), std::nullopt);

  harness_.post("OPEN_SETTINGS");
  run();
  for (const Switch& each : switches) {
    harness_.post(each.action, each.payload);
    run();
    EXPECT_EQ(harness_.defaults->value(each.key), each.stored) << each.action;
  }

  // The overview is shown: its cover follows the switch at once.
  FakeInactiveCoverView* cover = harness_.kit.inactiveCoverView();
  ASSERT_NE(cover, nullptr);
  app().windows().missionControlPresented = true;
  harness_.post("SET_MISSION_CONTROL", {{"enabled", true}});
  run();
  EXPECT_TRUE(cover->shown);
  harness_.post("SET_MISSION_CONTROL", {{"enabled", false}});
  run();
  EXPECT_FALSE(cover->shown);
  app().windows().missionControlPresented = false;
  harness_.post("SET_MISSION_CONTROL", {{"enabled", true}});
  run();
  EXPECT_FALSE(cover->shown);

  // The indicator is told the recording's state with the new switches.
  for (const char* state : {"", "RECORDING"}) {
    harness_.flows->calls.clear();
    if (*state) {
      AudioFlowFacts facts;
      facts.visibleCaptureState = state;
      harness_.flows->facts = facts;
    }
    harness_.post("SET_RECORDING_PREFERENCES",
                  {{"indicator", true}, {"reposition", false}, {"pauseMedia", false}});
    run();
    EXPECT_EQ(harness_.flows->count(std::string("updateRecordingPresentation ") +
                                    (*state ? state : "IDLE")),
              1u)
        << state;
  }
  harness_.flows->facts.reset();

  // The calendar menu shows the change now and is read again when it may.
  for (const bool refreshes : {false, true}) {
    harness_.flows->calls.clear();
    harness_.flows->calendarMenuRefreshes = refreshes;
    harness_.post("SET_CALENDAR_MENU_DISPLAY", {{"enabled", false}});
    run();
    EXPECT_EQ(harness_.flows->count("updateCalendarMenu"), 1u) << refreshes;
    EXPECT_EQ(harness_.flows->count("refreshCalendarIfDue"), refreshes ? 1u : 0u) << refreshes;
  }
  // A refused write is told by the calendar switch it belongs to.
  harness_.defaults->failWrites = true;
  harness_.post("SET_CALENDAR_MENU_DISPLAY", {{"enabled", true}});
  harness_.post("SET_CALENDAR_ZERO_PARTICIPANTS", {{"enabled", false}});
  run();
  EXPECT_EQ(settings()["calendarMenuDisplaySaveFailed"], true);
  EXPECT_EQ(settings()["calendarZeroParticipantsSaveFailed"], true);
  harness_.defaults->failWrites = false;
}

TEST_F(SettingsScreen, MeetingOfferPreferencesAreStoredOnlyFromOpenSettings) {
  const json off = {{"enabled", true}, {"disabledKinds", {"BROWSER", "ZOOM"}}};
  // Closed settings take nothing.
  direct (&SettingsCommandFlows::setMeetingActivityNotifications)(*this, off);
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
    harness_.post("SET_MEETING_ACTIVITY_NOTIFICATIONS", refused);
    run();
    EXPECT_EQ(harness_.defaults->value("QuorelMeetingActivityNotificationsV1"), std::nullopt)
        << refused.dump();
  }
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

// The retention policy is stored for this device and workspace and shown
// back; a refused write says whether the microphone choice is to blame.
TEST_F(SettingsScreen, TheRetentionPolicyIsStoredAndARefusedWriteSaysWhy) {
  const std::string scope = accountStateOf(app()).api->deviceScopeKey();
  const std::string workspace = accountStateOf(app()).workspace;
  const std::string key = *CapturePreferencesStore::key(scope, workspace);
  const auto storedPolicy = [&] {
    return CapturePreferencesStore(*harness_.defaults).value(scope, workspace).policy;
  };
  // Closed settings take nothing.
  direct (&SettingsCommandFlows::setCaptureRetentionPolicy)(*this, {{"policy", "RETAIN"}});
  EXPECT_EQ(harness_.defaults->value(key), std::nullopt);

  harness_.post("OPEN_SETTINGS");
  run();
  EXPECT_EQ(settings()["capturePreferences"]["policy"], "DISCARD");
  for (const json& refused : {json{{"policy", "retain"}}, json{{"policy", "KEEP"}},
                              json{{"policy", nullptr}}, json::object()}) {
    harness_.post("SET_CAPTURE_RETENTION_POLICY", refused);
    EXPECT_EQ(harness_.defaults->value(key), std::nullopt) << refused.dump();
  }
  harness_.post("SET_CAPTURE_RETENTION_POLICY", {{"policy", "RETAIN"}});
  run();
  EXPECT_EQ(storedPolicy(), "RETAIN");
  EXPECT_EQ(settings()["capturePreferences"]["policy"], "RETAIN");
  EXPECT_EQ(settings()["capturePreferences"]["sources"], json({"MIC", "SYSTEM"}));
  EXPECT_EQ(settings()["capturePreferences"]["message"], "保存しました。次の録音から適用します。");

  harness_.defaults->failWrites = true;
  harness_.post("SET_CAPTURE_RETENTION_POLICY", {{"policy", "DISCARD"}});
  run();
  EXPECT_EQ(storedPolicy(), "RETAIN");
  EXPECT_EQ(settings()["capturePreferences"]["message"],
            "録音設定を保存できませんでした。もう一度お試しください。");

  // A damaged record distrusts the microphone choice.
  harness_.defaults->failWrites = false;
  ASSERT_TRUE(harness_.defaults->setValue(key, "damaged"));
  harness_.defaults->failWrites = true;
  harness_.post("SET_CAPTURE_RETENTION_POLICY", {{"policy", "RETAIN"}});
  run();
  EXPECT_EQ(settings()["capturePreferences"]["message"],
            "マイクの設定を確認できませんでした。選び直してください。");

  // The message belongs to the settings screen.
  harness_.post("CLOSE_SETTINGS");
  run();
  EXPECT_EQ(settings()["capturePreferences"]["message"], "");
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
  const std::int64_t epoch = harness_.epoch();
  app().owners().settings->resetSettings();
  app().publishShell(false);
  run();
  EXPECT_EQ(screen(), "LIST");
  EXPECT_GT(harness_.epoch(), epoch);
  EXPECT_FALSE(app().owners().settings->settingsOpen());
}

// A quit with settings open waits for the page's draft state: each answer
// (or none) decides whether the program leaves, asking the user when the
// page holds changes or cannot tell.
TEST_F(SettingsScreen, AQuitAsksThePageAndTheUserAsItsDraftStateSays) {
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
      owners.settings = makeSettingsScreenOwner(makeAppSettingsEnvironment(delegate));
      return owners;
    };
    harness.launch();
    harness.loadPage();
    harness.post("OPEN_SETTINGS");
    harness.executor.runUntilIdle();
    harness.acceptPushes();
    AppDelegate& d = *harness.delegate;
    ASSERT_TRUE(d.owners().settings->settingsOpen());
    if (c.user) harness.alerts.script(*c.user);
    const std::size_t alertsBefore = harness.alerts.requests().size();
    d.termination().request(QuitSource::menu);
    harness.executor.runUntilIdle();
    bool answered = false;
    if (FakeWebView* view = harness.kit.shellView()) {
      const auto& calls = view->pendingPageCalls();
      for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].call.body.find("norvaleSettingsDraftState") == std::string::npos || !c.answer)
          continue;
        json value = *c.answer;
        value["sessionId"] = d.owners().settings->settingsSessionID();
        view->answerPageCallForTesting(i, value);
        answered = true;
        break;
      }
    }
    EXPECT_EQ(answered, c.answer.has_value());
    harness.executor.advance(std::chrono::seconds(3));
    harness.executor.runUntilIdle();
    EXPECT_EQ(harness.alerts.requests().size() > alertsBefore, c.asked);
    if (c.asked) EXPECT_EQ(harness.alerts.requests().back().secondButton, "変更を破棄して閉じる");
    EXPECT_EQ(harness.application.leaveCount > 0, c.quits);
    EXPECT_FALSE(d.launch().exitRequestPending);
  }
}

// A quit while a section still loads waits, and says why in a notice; once
// the loads are over the screen's own exit guard takes the quit.
TEST(SettingsQuit, AQuitWhileASectionLoadsSaysWhyItWaits) {
  AppHarness h;
  h.useFixtureEnvironment();
  h.makeOwners = [&h](AppDelegate& delegate) {
    AppOwners owners = ScriptedFlows::owners(h.flows);
    owners.settings = makeSettingsScreenOwner(makeAppSettingsEnvironment(delegate));
    owners.quitTraps.push_back(
        std::make_shared<SettingsQuitTrap>(makeAppSettingsEnvironment(delegate)));
    return owners;
  };
  h.launch();
  h.loadPage();
  h.http.setHandler([](const HTTPRequest&) { return reply(503, {{"code", "UNAVAILABLE"}}); });
  AppDelegate& d = *h.delegate;
  d.owners().settings->openSettingsSection("preferences");
  ASSERT_TRUE(d.owners().settings->settingsOpen());
  ASSERT_EQ(d.owners().settings->snapshots().summary->value("loading", false), true);

  const std::size_t before = h.alerts.requests().size();
  d.termination().request(QuitSource::menu);
  h.executor.runUntilIdle();
  ASSERT_EQ(h.alerts.requests().size(), before + 1);
  EXPECT_EQ(h.alerts.requests().back().message, "設定の読み込み・保存中です");
  EXPECT_EQ(h.alerts.requests().back().informativeText, "終わってから、もう一度終了してください。");
  EXPECT_EQ(h.alerts.requests().back().secondButton, "") << "a notice";
  EXPECT_EQ(h.application.leaveCount, 0);
  EXPECT_FALSE(d.launch().exitRequestPending);

  // Loaded (and failed): the quit goes to the page's draft state.
  ASSERT_EQ(d.owners().settings->snapshots().summary->value("loading", false), false);
  d.termination().request(QuitSource::menu);
  h.executor.runUntilIdle();
  EXPECT_EQ(h.alerts.requests().size(), before + 1);
  EXPECT_TRUE(d.launch().exitRequestPending) << "the exit guard asks the page";
}

// A launched fixture application with the real settings screen over
// scripted owners, for tests that need one per case.
std::unique_ptr<AppHarness> launchedHarness() {
  auto harness = std::make_unique<AppHarness>();
  harness->useFixtureEnvironment();
  AppHarness* held = harness.get();
  harness->makeOwners = [held](AppDelegate& delegate) {
    AppOwners owners = ScriptedFlows::owners(held->flows);
    owners.settings = makeSettingsScreenOwner(makeAppSettingsEnvironment(delegate));
    return owners;
  };
  harness->launch();
  harness->loadPage();
  harness->http.setHandler([](const HTTPRequest&) {
    return reply(503, {{"code", "UNAVAILABLE"}});
  });
  return harness;
}

// Each thing that keeps settings closed, checked in the order opening asks:
// the ones with a notice of their own give it, and a pending start from a
// meeting notice is withdrawn only when settings do open.
TEST(SettingsOpening, EachBlockerKeepsSettingsClosed) {
  struct Case {
    const char* name;
    std::function<void(AppHarness&)> block;
    const char* told;  // the owner call that tells the user; empty: none
    bool popupClosed;  // reached the opening's own checks
  };
  const std::vector<Case> cases{
      {"a note's folder panel opening",
       [](AppHarness& h) {
         homeStateForTesting(*h.delegate->owners().home).noteFolderOpening = "o";
       },
       "", false},
      {"a note-folder operation", [](AppHarness& h) { h.flows->noteFolderAction = json::object(); },
       "noteFolderDepartureBlocked", false},
      {"a trash operation", [](AppHarness& h) { h.flows->noteTrashAction = json::object(); },
       "noteTrashDepartureBlocked", false},
      {"the meeting guide",
       [](AppHarness& h) { accountStateOf(*h.delegate).meetingGuideShown = true; }, "", false},
      {"the audio onboarding",
       [](AppHarness& h) { accountStateOf(*h.delegate).onboardingAudioShown = true; }, "", false},
      {"an unsaved transcript correction",
       [](AppHarness& h) {
         h.flows->facts = AudioFlowFacts{};
         h.flows->draft = true;
       },
       "bringPanelToFront", false},
      {"a selected-notes chat being entered",
       [](AppHarness& h) {
         chatStateForTesting(*h.delegate->owners().chat).selectedChatEntryPending = "e";
       },
       "", false},
      {"a folder being entered",
       [](AppHarness& h) { h.delegate->owners().folders->setFolderEntryPending("f"); },
       "foldersDepartureBlocked", false},
      {"a folder pane that cannot leave",
       [](AppHarness& h) {
         h.delegate->setShellScreen(ShellScreen::folders);
         h.flows->folderPaneShown = true;
         h.flows->folderPaneLeaves = false;
       },
       "foldersDepartureBlocked", false},
      {"the recipe editor opening",
       [](AppHarness& h) {
         recipeStateForTesting(*h.delegate->owners().recipes).recipeEditorOpening = "r";
       },
       "", false},
      {"the recipe result pane", [](AppHarness& h) { h.flows->recipePanel = true; },
       "bringRecipePanelToFront", false},
      {"a recipe result opening",
       [](AppHarness& h) {
         recipeStateForTesting(*h.delegate->owners().recipes).recipeResultOpening = "r";
       },
       "", false},
      {"a modal surface",
       [](AppHarness& h) {
         // May outlive the harness's registry: its reset then does nothing.
         static ModalRegistry::Token modal;
         modal = h.delegate->services().modals.beginApplicationModal();
       },
       "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<AppHarness> harness = launchedHarness();
    AppHarness& h = *harness;
    c.block(h);
    h.flows->calls.clear();
    h.delegate->owners().settings->openSettingsSection("preferences");
    h.executor.runUntilIdle();
    EXPECT_FALSE(h.delegate->owners().settings->settingsOpen());
    EXPECT_EQ(h.flows->count("cancelActivityStart"), 0u) << "the meeting start is kept";
    if (*c.told) EXPECT_EQ(h.flows->count(c.told), 1u) << ::testing::PrintToString(h.flows->calls);
    EXPECT_EQ(h.flows->count("closeFolderNavigationPopup"), c.popupClosed ? 1u : 0u);
  }
}

TEST(SettingsOpening, TheTranscriptCorrectionIsNamedInTheStatus) {
  std::unique_ptr<AppHarness> h = launchedHarness();
  h->flows->facts = AudioFlowFacts{};
  h->flows->draft = true;
  h->delegate->owners().settings->openSettingsSection("calendar");
  EXPECT_EQ(noteStateOf(*h->delegate).status(),
            "文字起こしの訂正を保存またはキャンセルしてから設定を開いてください。");
}

// What can be let go of first is asked to go; settings open from its
// completion only when it went.
TEST(SettingsOpening, ReleasedPresentationsRetryTheOpening) {
  struct Case {
    const char* name;
    std::function<void(AppHarness&)> present;
    const char* asked;
    std::function<void(AppHarness&, bool released)> finish;
    const char* afterRelease = "";  // what the released presentation is told before opening
  };
  const std::vector<Case> cases{
      {"a selected-notes chat",
       [](AppHarness& h) {
         chatStateForTesting(*h.delegate->owners().chat).selectedChatPresented = true;
       },
       "closeSelectedChat",
       [](AppHarness& h, bool released) {
         // The chat runs the after-step only once it closed.
         chatStateForTesting(*h.delegate->owners().chat).selectedChatPresented = !released;
         if (released) h.flows->selectedChatAfter();
       }},
      {"the recipe editor", [](AppHarness& h) { h.flows->recipeEditor = true; },
       "requestRecipeEditorExit",
       [](AppHarness& h, bool released) {
         h.flows->recipeEditor = !released;
         h.flows->recipeExitCompletion(released);
       }},
      {"a recording panel showing a summary",
       [](AppHarness& h) {
         h.flows->audioPanel = AudioPanelView{};
         h.flows->audioPanel->mode = AudioPanelView::Mode::summary;
         h.flows->panelReleaseStarts = true;
       },
       "releasePanelForSettings",
       [](AppHarness& h, bool released) {
         // A failed transition never calls back: the panel shows its line.
         if (released) h.flows->panelReleaseCompletion();
       }},
      {"a summary template editor", [](AppHarness& h) { h.flows->templateEditor = true; },
       "requestTemplateExit",
       [](AppHarness& h, bool released) {
         h.flows->templateEditor = !released;
         h.flows->templateExitCompletion(released);
       },
       "settleAfterTemplateExit"},
  };
  for (const Case& c : cases) {
    for (const bool released : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (released ? " released" : " kept"));
      std::unique_ptr<AppHarness> harness = launchedHarness();
      AppHarness& h = *harness;
      c.present(h);
      h.delegate->owners().settings->openSettingsSection("calendar");
      h.executor.runUntilIdle();
      EXPECT_FALSE(h.delegate->owners().settings->settingsOpen()) << "not before it went";
      EXPECT_EQ(h.flows->count(c.asked), 1u);
      h.flows->calls.clear();
      c.finish(h, released);
      h.executor.runUntilIdle();
      EXPECT_EQ(h.delegate->owners().settings->settingsOpen(), released);
      if (*c.afterRelease) {
        // The panel the editor had is put back in order before settings cover it.
        const auto& calls = h.flows->calls;
        const auto settled = std::find(calls.begin(), calls.end(), c.afterRelease);
        EXPECT_EQ(settled != calls.end(), released) << ::testing::PrintToString(calls);
        if (released)
          EXPECT_LT(settled, std::find(calls.begin(), calls.end(), "cancelActivityStart"));
      }
      if (released)
        EXPECT_EQ(h.delegate->owners().settings->settingsState().settingsInitialSection,
                  "calendar");
      EXPECT_EQ(h.flows->count("cancelActivityStart"), released ? 1u : 0u);
    }
  }
}

// Opening covers the other panes and lets go of the folder navigation;
// closing hands both back, in that order, and gives the focus back.
TEST_F(SettingsScreen, OpeningAndClosingCoverAndUncoverTheOtherPanes) {
  const auto before = [this](const std::string& first, const std::string& second) {
    const auto& calls = harness_.flows->calls;
    const auto a = std::find(calls.begin(), calls.end(), first);
    const auto b = std::find(calls.begin(), calls.end(), second);
    return a != calls.end() && b != calls.end() && a < b;
  };
  // A panel showing a summary takes the focus back instead of the page.
  app().owners().settings->openSettingsSection("preferences");
  run();
  ASSERT_TRUE(app().owners().settings->settingsOpen());
  harness_.flows->audioPanel = AudioPanelView{};
  harness_.flows->audioPanel->mode = AudioPanelView::Mode::summary;
  harness_.flows->calls.clear();
  app().owners().settings->closeSettings();
  run();
  EXPECT_FALSE(app().owners().settings->settingsOpen());
  EXPECT_EQ(harness_.flows->count("bringPanelToFront"), 1u);
  harness_.flows->audioPanel.reset();

  app().setShellScreen(ShellScreen::folders);
  harness_.flows->calls.clear();
  app().owners().settings->openSettingsSection("preferences");
  run();
  ASSERT_TRUE(app().owners().settings->settingsOpen());
  EXPECT_TRUE(before("closeFolderNavigationPopup", "cancelActivityStart"));
  EXPECT_TRUE(before("cancelActivityStart", "closeNoteRewriteReview"));
  EXPECT_TRUE(before("closeNoteRewriteReview", "detachFolderNavigation"));
  EXPECT_EQ(harness_.flows->count("synchronizeFolderNavigation"), 0u);

  harness_.flows->calls.clear();
  const std::size_t homeChats = harness_.flows->homeChatUpdates;
  app().owners().settings->closeSettings();
  run();
  EXPECT_FALSE(app().owners().settings->settingsOpen());
  EXPECT_TRUE(before("bindNoteRewriteToCurrentChat", "synchronizeFolderNavigation"))
      << ::testing::PrintToString(harness_.flows->calls);
  EXPECT_GT(harness_.flows->homeChatUpdates, homeChats);
  EXPECT_EQ(harness_.flows->count("bringPanelToFront"), 0u);
}

// Settings opened from a note being typed in give the typing back to that
// note's editor when they close; not to an editor that had no focus, nor to
// another note's.
TEST_F(SettingsScreen, ClosingGivesTheTypingBackToTheEditorThatHadIt) {
  const auto install = [this] {
    auto editor = std::make_unique<FakeNoteEditorHost>();
    FakeNoteEditorHost* fake = editor.get();
    fake->webIdentity = 7;
    app().windows().editor = std::move(editor);
    return fake;
  };
  app().setShellScreen(ShellScreen::note);
  const auto cycle = [this](FakeNoteEditorHost* focusedAtOpen,
                            const std::function<void()>& meanwhile = {}) {
    if (focusedAtOpen) focusedAtOpen->focused = true;
    app().owners().settings->openSettingsSection("preferences");
    run();
    EXPECT_TRUE(app().owners().settings->settingsOpen());
    // The covered editor's view is hidden and loses the focus.
    if (focusedAtOpen) focusedAtOpen->focused = false;
    if (meanwhile) meanwhile();
    app().owners().settings->closeSettings();
    run();
  };
  FakeNoteEditorHost* first = install();
  cycle(first);
  EXPECT_EQ(first->focusRequests, 1);
  EXPECT_TRUE(first->ownsKeyboardFocus());

  first->focused = false;
  cycle(nullptr);
  EXPECT_EQ(first->focusRequests, 1) << "the editor had no focus when settings opened";

  FakeNoteEditorHost* second = nullptr;
  cycle(first, [&] { second = install(); });
  EXPECT_EQ(second->focusRequests, 0) << "another note's editor";
}

// Settings opened while the chat's page had the keyboard ask the chat to
// take it back when they close (it refuses for the compact home composer);
// settings opened from elsewhere do not ask.
TEST_F(SettingsScreen, ClosingAsksTheChatToTakeTheKeyboardBackOnlyIfItHadIt) {
  struct Case {
    bool focusedAtOpen;
    bool chatAgrees;
    std::size_t asked;
  };
  for (const Case& c : {Case{true, true, 1}, Case{true, false, 1}, Case{false, true, 0}}) {
    harness_.flows->chatPageFocused = c.focusedAtOpen;
    harness_.flows->chatRestoresFocus = c.chatAgrees;
    app().owners().settings->openSettingsSection("preferences");
    run();
    ASSERT_TRUE(app().owners().settings->settingsOpen());
    // The covered page is hidden and loses the focus.
    harness_.flows->chatPageFocused = false;
    harness_.flows->calls.clear();
    app().owners().settings->closeSettings();
    run();
    EXPECT_EQ(harness_.flows->count("restoreChatKeyboardFocus"), c.asked)
        << c.focusedAtOpen << " " << c.chatAgrees;
  }
}

// A reset (signing out, say) drops the screen but not the user's place:
// no focus move, no folder return.
TEST_F(SettingsScreen, AResetLeavesFocusAndFoldersAlone) {
  app().setShellScreen(ShellScreen::folders);
  harness_.post("OPEN_SETTINGS");
  run();
  harness_.flows->calls.clear();
  app().owners().settings->resetSettings();
  EXPECT_FALSE(app().owners().settings->settingsOpen());
  EXPECT_EQ(harness_.flows->count("bindNoteRewriteToCurrentChat"), 1u);
  EXPECT_EQ(harness_.flows->count("synchronizeFolderNavigation"), 0u);
  EXPECT_EQ(harness_.flows->count("resetSummaryNotificationSettings"), 1u);
}

// An installation that names a signed feed and ships its key gets an
// updater: off until started and while recording, and a signed newer
// release is announced in a one-button notice. Without the key: none.
TEST_F(SettingsScreen, AConfiguredFeedGivesAnUpdaterThatAnnouncesASignedRelease) {
  const crypto::Ed25519SigningKeyForTesting key;
  const std::string feedURL = "https://updates.example.jp/updates/feed.json";
  const std::string feed =
      json{{"schema_version", 1},
           {"items",
            {{{"display_version", "1.4.2"},
              {"version", "210"},
              {"information_only", false},
              {"installation_type", "application"},
              {"archive_url", "https://updates.example.jp/updates/Zunka-1.4.2-210.zip"}}}}}
          .dump();
  harness_.bundleInfo = {{"NorvaleUpdateFeedURL", feedURL},
                         {"NorvaleUpdateRequireSignedFeed", true},
                         {"NorvaleUpdatePublicKey", crypto::base64(key.publicKey())},
                         {"CFBundleVersion", "200"}};
  std::vector<std::string> fetched;
  harness_.http.setHandler([&](const HTTPRequest& request) {
    fetched.push_back(request.url);
    FakeHTTPTransport::Reply answer;
    if (request.url == feedURL)
      answer.body = feed;
    else if (request.url == feedURL + ".sig")
      answer.body = crypto::base64(key.sign(feed));
    else
      answer.status = 404;
    return answer;
  });
  bool recording = false;
  std::unique_ptr<AppUpdater> updater =
      app().owners().settings->makeUpdater([&recording] { return recording; });
  ASSERT_TRUE(updater);
  EXPECT_FALSE(updater->validateMenuItem()) << "not started";
  updater->start();
  EXPECT_TRUE(updater->validateMenuItem());
  recording = true;
  EXPECT_FALSE(updater->validateMenuItem());
  const std::size_t alerts = harness_.alerts.requests().size();
  updater->checkForUpdates();
  run();
  EXPECT_TRUE(fetched.empty()) << "no check while recording";
  EXPECT_EQ(harness_.alerts.requests().size(), alerts);

  recording = false;
  updater->checkForUpdates();
  run();
  EXPECT_EQ(fetched, (std::vector<std::string>{feedURL, feedURL + ".sig"}));
  ASSERT_EQ(harness_.alerts.requests().size(), alerts + 1);
  const AlertRequest& notice = harness_.alerts.requests().back();
  EXPECT_EQ(notice.informativeText,
            "新しいバージョン 1.4.2（210）が公開されています。パッケージマネージャーで更新して"
            "ください。");
  EXPECT_EQ(notice.secondButton, "") << "a notice has one button";

  harness_.bundleInfo.erase("NorvaleUpdatePublicKey");
  EXPECT_FALSE(app().owners().settings->makeUpdater([] { return false; }));
}

// The package manager installed build 210 under the running build 200,
// during a recording: the menu's check is off and does nothing; the
// updater's own check offers the restart, and 再起動 waits for the
// recording's end, then quits into the installed build.
TEST_F(SettingsScreen, AnInstalledBuildIsOfferedAndTheRestartWaitsForTheRecording) {
  const crypto::Ed25519SigningKeyForTesting key;
  harness_.bundleInfo = {{"NorvaleUpdateFeedURL", "https://updates.example.jp/updates/feed.json"},
                         {"NorvaleUpdateRequireSignedFeed", true},
                         {"NorvaleUpdatePublicKey", crypto::base64(key.publicKey())},
                         {"NorvaleUpdateAutomaticChecks", true},
                         {"CFBundleVersion", "200"}};
  int fetches = 0;
  harness_.http.setHandler([&](const HTTPRequest&) {
    ++fetches;
    FakeHTTPTransport::Reply answer;
    answer.status = 404;
    return answer;
  });
  std::vector<bool> relaunches;
  app().services().relaunchAfterExit = [&relaunches](bool relaunch) {
    relaunches.push_back(relaunch);
  };
  bool recording = true;
  std::unique_ptr<AppUpdater> updater =
      app().owners().settings->makeUpdater([&recording] { return recording; });
  ASSERT_TRUE(updater);
  updater->start();
  harness_.bundleInfo["CFBundleVersion"] = "210";

  const std::size_t alerts = harness_.alerts.requests().size();
  EXPECT_FALSE(updater->validateMenuItem()) << "the menu item is off while recording";
  updater->checkForUpdates();
  run();
  EXPECT_EQ(harness_.alerts.requests().size(), alerts) << "the menu's action does nothing";

  harness_.alerts.script(AlertChoice::second);
  updater->checkInBackgroundIfDue();
  run();
  ASSERT_EQ(harness_.alerts.requests().size(), alerts + 1);
  const AlertRequest& offer = harness_.alerts.requests().back();
  EXPECT_EQ(offer.message, "新しいバージョンがインストールされました");
  EXPECT_EQ(offer.secondButton, "再起動");
  EXPECT_EQ(fetches, 0) << "an installed build is offered without fetching the feed";
  harness_.executor.advance(std::chrono::seconds(3));
  run();
  EXPECT_TRUE(relaunches.empty()) << "no restart while the recording runs";
  EXPECT_FALSE(app().termination().terminated());

  recording = false;
  harness_.executor.advance(std::chrono::seconds(1));
  run();
  EXPECT_EQ(relaunches, std::vector<bool>{true}) << "the quit that went through relaunches";
  EXPECT_TRUE(app().termination().terminated());
}

// The recording in progress as the microphone section reaches it.
class FakeLiveMicrophone final : public SettingsLiveMicrophone {
 public:
  bool lost = false;
  bool takesSwitches = true;
  std::vector<CapturePreferences> handed;
  std::function<void(bool, std::string)> completion;
  int published = 0;

  bool needsLiveMicrophoneSelection() override { return lost; }
  bool applyLiveMicrophone(const CapturePreferences& preferences,
                           std::function<void(bool, std::string)> done) override {
    if (!takesSwitches) return false;
    handed.push_back(preferences);
    completion = std::move(done);
    return true;
  }
  void publishCapturePreferences() override { ++published; }
};

// Two microphones, and the permission as the sound server last answered.
struct FakeMicrophones {
  std::shared_ptr<AudioPlatform> platform = std::make_shared<AudioPlatform>();
  MicrophoneAuthorizationStatus status = MicrophoneAuthorizationStatus::notDetermined;
  int serverAsked = 0;
  std::function<void()> serverAnswer;

  FakeMicrophones() {
    platform->microphoneCatalog = [] {
      return std::vector<NativeMicrophoneDevice>{{{"usb-mic", 2}, "USB マイク"},
                                                 {{"built-in", 1}, "内蔵マイク"}};
    };
    platform->resolveMicrophone = [](const std::optional<std::string>& uid) {
      return NativeMicrophoneRoute{uid.value_or("built-in"), uid == "usb-mic" ? 2u : 1u};
    };
    platform->microphoneAuthorizationStatus = [this] { return status; };
    platform->checkMicrophoneAuthorization = [this](std::function<void()> done) {
      ++serverAsked;
      serverAnswer = std::move(done);
    };
  }
};

std::unique_ptr<AppHarness> harnessWithMicrophones(
    const FakeMicrophones& microphones, std::shared_ptr<SettingsLiveMicrophone> recording) {
  auto harness = std::make_unique<AppHarness>();
  harness->useFixtureEnvironment();
  harness->audio = microphones.platform;
  AppHarness* held = harness.get();
  harness->makeOwners = [held, recording](AppDelegate& delegate) {
    AppOwners owners = ScriptedFlows::owners(held->flows);
    owners.settings = makeSettingsScreenOwner(makeAppSettingsEnvironment(delegate), recording);
    return owners;
  };
  harness->launch();
  harness->loadPage();
  harness->http.setHandler([](const HTTPRequest&) {
    return reply(503, {{"code", "UNAVAILABLE"}});
  });
  return harness;
}

// The token the section's list gives the microphone labelled `label`.
std::string tokenOf(const json& microphone, const std::string& label) {
  for (const json& device : microphone["devices"])
    if (device["label"] == label) return device["token"];
  ADD_FAILURE() << "no microphone " << label << " in " << microphone.dump();
  return "";
}

// Opening settings moves the page's context, which empties the microphone
// section for the new context. That happens before the publication reads
// the sections, so what the page is shown is what every later reading
// answers, and a slot kept on the sections' number never goes stale.
TEST(SettingsMicrophone, TheSectionShownIsTheOneReadAfterTheContextMoved) {
  FakeMicrophones microphones;
  std::unique_ptr<AppHarness> harness =
      harnessWithMicrophones(microphones, std::make_shared<FakeLiveMicrophone>());
  AppHarness& h = *harness;
  const std::int64_t epoch = h.epoch();
  h.post("OPEN_SETTINGS");
  h.executor.runUntilIdle();
  h.acceptPushes();
  ASSERT_GT(h.epoch(), epoch);
  const std::optional<json> read = h.delegate->owners().settings->snapshots().microphoneInput;
  ASSERT_TRUE(read);
  EXPECT_EQ(h.projected()["settings"]["microphoneInput"], *read);
  EXPECT_EQ(h.delegate->owners().settings->snapshots().microphoneInput, read)
      << "reading changes nothing";
}

// A recording that lost its microphone asks for a new one in the settings
// screen, and the one chosen there moves it at once (stored once it
// switched); without a recording to take it, the choice is stored for the
// next one.
TEST(SettingsMicrophone, AChoiceReachesTheRecordingThatLostItsMicrophone) {
  FakeMicrophones microphones;
  auto recording = std::make_shared<FakeLiveMicrophone>();
  std::unique_ptr<AppHarness> harness = harnessWithMicrophones(microphones, recording);
  AppHarness& h = *harness;
  const auto section = [&h] {
    h.executor.runUntilIdle();
    h.acceptPushes();
    return h.projected()["settings"]["microphoneInput"];
  };
  const auto stored = [&h] {
    return CapturePreferencesStore(*h.defaults)
        .value(accountStateOf(*h.delegate).api->deviceScopeKey(),
               accountStateOf(*h.delegate).workspace);
  };
  recording->lost = true;
  h.post("OPEN_SETTINGS");
  h.post("REFRESH_MICROPHONE_DEVICES");
  json shown = section();
  EXPECT_EQ(shown["selection"], "UNAVAILABLE");
  EXPECT_EQ(shown["message"],
            "マイク音声を収録できません。接続を確認し、マイクを選び直してください。");

  h.post("SET_MICROPHONE_SELECTION", {{"mode", "DEVICE"},
                                      {"token", tokenOf(shown, "USB マイク")},
                                      {"revision", shown["revision"]}});
  shown = section();
  ASSERT_EQ(recording->handed.size(), 1u) << "the running recording is asked to switch";
  EXPECT_EQ(recording->handed[0].microphoneUID, "usb-mic");
  EXPECT_EQ(shown["loading"], true);
  EXPECT_EQ(shown["message"], "マイクを切り替えています…");
  EXPECT_EQ(stored().microphoneUID, std::nullopt) << "stored only once it switched";

  recording->lost = false;
  const int published = recording->published;
  recording->completion(true, "マイクを切り替えました。録音は継続中です。");
  shown = section();
  EXPECT_EQ(shown["loading"], false);
  EXPECT_EQ(shown["selection"], "DEVICE");
  EXPECT_EQ(shown["selectedToken"], tokenOf(shown, "USB マイク"));
  EXPECT_EQ(shown["message"], "マイクを切り替えました。録音は継続中です。");
  EXPECT_EQ(stored().microphoneUID, "usb-mic");
  EXPECT_GT(recording->published, published) << "the recording shows the new preferences";

  recording->takesSwitches = false;
  h.post("SET_MICROPHONE_SELECTION", {{"mode", "DEVICE"},
                                      {"token", tokenOf(shown, "内蔵マイク")},
                                      {"revision", shown["revision"]}});
  shown = section();
  EXPECT_EQ(recording->handed.size(), 1u);
  EXPECT_EQ(shown["message"], "保存しました。次の録音から適用します。");
  EXPECT_EQ(stored().microphoneUID, "built-in");
}

// A notice about the stored capture preferences is for the screen it was
// given on: opening and resetting clear it, and the notice that the stored
// microphone cannot be trusted (the meeting guide's carries its check
// code) goes once a valid microphone is stored.
TEST(SettingsMicrophone, OldCapturePreferenceNoticesGo) {
  FakeMicrophones microphones;
  std::unique_ptr<AppHarness> harness = harnessWithMicrophones(microphones, nullptr);
  AppHarness& h = *harness;
  const auto notice = [&h] {
    h.executor.runUntilIdle();
    h.acceptPushes();
    return h.projected()["settings"]["capturePreferences"]["message"];
  };
  h.post("OPEN_SETTINGS");
  h.post("SET_CAPTURE_RETENTION_POLICY", {{"policy", "RETAIN"}});
  ASSERT_EQ(notice(), "保存しました。次の録音から適用します。");
  h.post("CLOSE_SETTINGS");
  h.post("OPEN_SETTINGS");
  EXPECT_EQ(notice(), "") << "a new opening";

  for (const std::string& distrusted :
       {std::string("マイクの設定を確認できませんでした。選び直してください。"),
        std::string("マイクの設定を確認できませんでした。選び直してください。"
                    "（確認コード: AUDIO_SETUP_PREFERENCES_SAVE_FAILED）")}) {
    SCOPED_TRACE(distrusted);
    // A damaged record: the stored microphone cannot be trusted.
    ASSERT_TRUE(h.defaults->setValue(
        *CapturePreferencesStore::key(accountStateOf(*h.delegate).api->deviceScopeKey(),
                                      accountStateOf(*h.delegate).workspace),
        "damaged"));
    h.flows->recordingStateAnswer.capturePreferencesMessage = distrusted;
    h.post("REFRESH_MICROPHONE_DEVICES");
    ASSERT_EQ(notice(), distrusted);
    const json shown = h.projected()["settings"]["microphoneInput"];
    h.post("SET_MICROPHONE_SELECTION", {{"mode", "DEVICE"},
                                        {"token", tokenOf(shown, "内蔵マイク")},
                                        {"revision", shown["revision"]}});
    EXPECT_EQ(notice(), "") << "a valid microphone is stored now";
  }

  h.flows->recordingStateAnswer.capturePreferencesMessage = "録音設定を保存できませんでした。";
  h.delegate->owners().settings->resetSettings();
  EXPECT_EQ(h.flows->recordingStateAnswer.capturePreferencesMessage, "");
}

// The permission check asks the sound server before it reads the answer:
// one question at a time, and an answer for a closed screen is read by
// nobody.
TEST(SettingsMicrophone, ThePermissionCheckAsksTheSoundServer) {
  FakeMicrophones microphones;
  std::unique_ptr<AppHarness> harness = harnessWithMicrophones(microphones, nullptr);
  AppHarness& h = *harness;
  const auto permission = [&h] {
    h.executor.runUntilIdle();
    h.acceptPushes();
    return h.projected()["settings"]["audioPermissions"];
  };
  h.post("OPEN_SETTINGS");
  h.post("CHECK_AUDIO_PERMISSIONS");
  EXPECT_EQ(permission()["checked"], false) << "not before the server answered";
  h.post("CHECK_AUDIO_PERMISSIONS");
  permission();
  EXPECT_EQ(microphones.serverAsked, 1);
  microphones.status = MicrophoneAuthorizationStatus::authorized;
  microphones.serverAnswer();
  EXPECT_EQ(
      permission(),
      (json{{"checked", true}, {"microphone", "AUTHORIZED"}, {"systemAudio", "CHECK_ON_START"}}));

  h.post("CHECK_AUDIO_PERMISSIONS");
  permission();
  ASSERT_EQ(microphones.serverAsked, 2);
  h.post("CLOSE_SETTINGS");
  h.post("OPEN_SETTINGS");
  microphones.status = MicrophoneAuthorizationStatus::notDetermined;
  microphones.serverAnswer();
  EXPECT_EQ(permission()["checked"], false) << "the answer was for the closed screen";
  h.post("CHECK_AUDIO_PERMISSIONS");
  permission();
  EXPECT_EQ(microphones.serverAsked, 3);
}

TEST_F(SettingsScreen, TheSelfTestOutsideASignedInstallationIsBlocked) {
  ::testing::internal::CaptureStdout();
  const bool ran = app().owners().settings->runKeychainSelfTestIfRequested(
      {"norvale", "--signed-keychain-self-test"});
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ran);
  EXPECT_EQ(printed,
            R"({"audio_capture":"NOT_RUN","developer_id_distribution":"NOT_VERIFIED_BY_PROBE",)"
            R"("production_auth":"NOT_RUN","provider_api":"NOT_RUN",)"
            R"("scope":"SIGNED_APP_DATA_PROTECTION_KEYCHAIN",)"
            R"("status":"BLOCKED_SIGNED_PROFILE_REQUIRED"})"
            "\n");
  EXPECT_FALSE(
      app().owners().settings->runKeychainSelfTestIfRequested({"--signed-keychain-self-test=1"}));
}

// The termination path's exit request is answered from a later job; an
// owner that goes before that job runs leaves the exit alone.
TEST_F(SettingsScreen, AnExitRequestedOfAnOwnerThatWentDoesNothing) {
  harness_.post("OPEN_SETTINGS");
  run();
  ASSERT_EQ(screen(), "SETTINGS");
  app().launch().exitRequestPending = false;
  std::shared_ptr<SettingsFlows> gone = makeSettingsScreenOwner(makeAppSettingsEnvironment(app()));
  gone->requestSettingsExit(true, false);
  gone.reset();
  run();
  EXPECT_FALSE(app().launch().exitRequestPending);
  EXPECT_EQ(screen(), "SETTINGS");
}

}  // namespace settings_screen_owner_test
}  // namespace norvale
