#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/composition/AppCalendarEnvironment.h"
#include "base/async/Clock.h"
#include "features/calendar/flows/CalendarPlatform.h"
#include "features/calendar/glue/CalendarOwner.h"
#include "features/calendar/rules/CalendarCoordinator.h"
#include "features/calendar/rules/CalendarReminderCoordinator.h"
#include "features/home/flows/HomeStateForTesting.h"
#include "features/session/client/APIClient.h"
#include "features/settings/flows/SettingsStateForTesting.h"
#include "features/settings/rules/LocalSettingsPreferences.h"
#include "platform/media/MediaPlayers.h"
#include "platform/notify/DesktopNotifications.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/session/SessionAvailability.h"
#include "platform/ui/FakeStatusItemBar.h"
#include "platform/ui/FakeWindow.h"
#include "platform/ui/ReminderPanelView.h"
#include "platform/web/FakeWebView.h"

namespace norvale {
namespace calendar_owner_test {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kGoogle[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr char kEvent[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kMeeting[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

FakeHTTPTransport::Reply reply(int status, const json& body) {
  FakeHTTPTransport::Reply answer;
  answer.status = status;
  answer.headers = HTTPHeaders{{"Content-Type", "application/json"}};
  answer.body = body.dump();
  return answer;
}

std::string text(std::chrono::system_clock::time_point instant) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss time(seconds - day);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return buffer;
}

class FakeAvailability final : public SessionAvailability {
 public:
  Reading reading;
  Reading initial() const override { return reading; }
};

class FakeReminderPanel final : public ReminderPanelView {
 public:
  std::vector<std::optional<Content>> shown;
  bool present(const std::optional<Content>& content) override {
    shown.push_back(content);
    return content.has_value();
  }
};

class FakeNotifications final : public DesktopNotifications {
 public:
  Task<bool> available() override { co_return true; }
  Task<std::uint32_t> post(Notification) override { co_return 1; }
  void close(std::uint32_t) override {}
};

// A launched fixture application whose calendar is the real owner over fake
// desktop parts; every other owner is scripted and the service is a fake
// transport with one connected Google calendar and one meeting an hour on.
class CalendarOwnerTest : public ::testing::Test {
 protected:
  // The desktop parts the owner makes, each kept where the cases read it;
  // no music players and no brand images.
  class FakePlatform final : public CalendarPlatform {
   public:
    explicit FakePlatform(CalendarOwnerTest& test) : test_(test) {}
    std::unique_ptr<ReminderPanelView> makeReminderPanel() override {
      auto made = std::make_unique<FakeReminderPanel>();
      test_.panel_ = made.get();
      return made;
    }
    std::unique_ptr<SessionAvailability> makeAvailability() override {
      auto made = std::make_unique<FakeAvailability>();
      made->reading = test_.initial_;
      test_.availability_ = made.get();
      return made;
    }
    std::unique_ptr<DesktopNotifications> makeNotifications() override {
      return std::make_unique<FakeNotifications>();
    }
    std::unique_ptr<MediaPlayers> makeMediaPlayers() override { return nullptr; }
    std::unique_ptr<StatusItemBar> makeStatusItemBar() override {
      auto made = std::make_unique<FakeStatusItemBar>();
      test_.bar_ = made.get();
      return made;
    }
    std::filesystem::path brandFolder() const override { return {}; }
    std::shared_ptr<Executor> mediaQueue() const override { return nullptr; }

   private:
    CalendarOwnerTest& test_;
  };

  CalendarOwnerTest() {
    auto platform = std::make_shared<FakePlatform>(*this);
    harness_.useFixtureEnvironment();
    harness_.makeOwners = [this, platform](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness_.flows);
      auto owner =
          std::make_shared<CalendarOwner>(makeAppCalendarEnvironment(delegate, owners), platform);
      owner_ = owner.get();
      owners.calendar = owner;
      return owners;
    };
    harness_.http.setHandler([this](const HTTPRequest& request) { return answer(request); });
  }

  void launch() {
    harness_.launch();
    harness_.loadPage();
    owner_->loadCalendar();
    run();
  }

  FakeHTTPTransport::Reply answer(const HTTPRequest& request) {
    const std::string path = request.url.substr(request.url.find("/v1/"));
    const std::string line = request.method + " " + path.substr(0, path.find('?'));
    paths_.push_back(line);
    const auto now = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            harness_.executor.clock().now(ClockKind::wall)));
    const std::string connectorPath = "/v1/connectors/" + std::string(kGoogle);
    if (line == "POST /v1/calendar/auto-connect")
      return reply(200, {{"status", "CONNECTED"}, {"connector_id", kGoogle}});
    if (line == "GET /v1/connectors")
      return reply(200, {{"items", json::array({{{"id", kGoogle},
                                                 {"provider", "GOOGLE_CALENDAR"},
                                                 {"status", "CONNECTED"},
                                                 {"account_label", "taro@example.jp"},
                                                 {"version", 3}}})}});
    if (line == "POST " + connectorPath + "/sync")
      return reply(200, {{"connector_id", kGoogle},
                         {"version", 4},
                         {"synced_at", text(now)},
                         {"event_count", 1}});
    if (line == "GET " + connectorPath + "/calendars")
      return reply(200, {{"connector_id", kGoogle},
                         {"version", 4},
                         {"last_synced_at", text(now)},
                         {"items", json::array({{{"id", "16fd2706-8baf-433b-82eb-8c7fada847da"},
                                                 {"name", "仕事"},
                                                 {"selected", true}}})}});
    // The meeting stays where it was first listed, as a calendar does.
    if (line == "GET /v1/calendar/events" && !eventStart_) eventStart_ = now + 1h;
    if (line == "GET /v1/calendar/events")
      return reply(200, {{"next_cursor", nullptr},
                         {"items", json::array({{{"id", kEvent},
                                                 {"connector_id", kGoogle},
                                                 {"title", title_},
                                                 {"calendar_name", "仕事"},
                                                 {"all_day", false},
                                                 {"timezone", "Asia/Tokyo"},
                                                 {"cancelled", false},
                                                 {"start_at", text(*eventStart_)},
                                                 {"end_at", text(*eventStart_ + 1h)},
                                                 {"meeting_id", nullptr},
                                                 {"meeting_url", "https://zoom.us/j/1"},
                                                 {"participant_count", 3}}})}});
    if (line == "POST /v1/calendar/events/" + std::string(kEvent) + "/join")
      return reply(200, {{"event_id", kEvent},
                         {"connector_id", kGoogle},
                         {"meeting_url", "https://zoom.us/j/1"}});
    if (line == "POST /v1/calendar/events/" + std::string(kEvent) + "/meeting")
      return reply(
          200,
          {{"id", kMeeting}, {"workspace_id", AppHarness::kWorkspace}, {"lifecycle", "ACTIVE"}});
    return reply(503, {{"code", "UNAVAILABLE"}});
  }

  void run() {
    harness_.executor.runUntilIdle();
    harness_.acceptPushes();
  }
  AppDelegate& app() { return *harness_.delegate; }
  std::size_t requests(const std::string& line) const {
    return static_cast<std::size_t>(std::count(paths_.begin(), paths_.end(), line));
  }
  void change(const char* reason, bool suspended) {
    ASSERT_NE(availability_, nullptr);
    availability_->onChange(reason, suspended);
    run();
  }

  AppHarness harness_;
  CalendarOwner* owner_ = nullptr;
  SessionAvailability::Reading initial_;
  FakeAvailability* availability_ = nullptr;
  FakeReminderPanel* panel_ = nullptr;
  FakeStatusItemBar* bar_ = nullptr;
  std::vector<std::string> paths_;
  std::string title_ = "定例";
  std::optional<std::chrono::system_clock::time_point> eventStart_;
};

TEST_F(CalendarOwnerTest, BuildsTheSessionsCalendarOnceAndPublishesIt) {
  launch();
  ASSERT_NE(owner_->calendarForTesting(), nullptr);
  const json calendar = harness_.projected()["calendar"];
  EXPECT_EQ(calendar["status"], "CONNECTED") << calendar.dump();
  EXPECT_TRUE(calendar["reminders"].is_object());
  EXPECT_EQ(requests("POST /v1/calendar/auto-connect"), 1u);
  EXPECT_EQ(requests("GET /v1/calendar/events"), 1u);
  // A second load of the same session builds nothing.
  const CalendarCoordinator* first = owner_->calendarForTesting();
  owner_->loadCalendar();
  run();
  EXPECT_EQ(owner_->calendarForTesting(), first);
  EXPECT_EQ(requests("POST /v1/calendar/auto-connect"), 1u);
  // The application's item is in the menu bar from the launch on.
  ASSERT_NE(bar_, nullptr);
  ASSERT_NE(bar_->find("zunka"), nullptr);
  EXPECT_TRUE(owner_->statusItemShown());
  // The end of the session closes it and withdraws the menu text.
  owner_->sessionEnded();
  EXPECT_EQ(owner_->calendarForTesting(), nullptr);
  EXPECT_EQ(owner_->remindersForTesting(), nullptr);
  EXPECT_EQ(owner_->calendarMenuTitleForTesting(), std::nullopt);
}

// The minute's refresh hands the page nothing while the calendar it shows
// did not change, and one change when it did: not its spinner, unless the
// refresh takes long enough to be seen.
TEST_F(CalendarOwnerTest, ARefreshHandsThePageOnlyWhatChanged) {
  launch();
  ASSERT_EQ(harness_.projected()["calendar"]["status"], "CONNECTED");
  // The minute's refresh, by hand: its pacing reads the machine's own clock.
  const auto refresh = [&] {
    harness_.executor.advance(61s);
    owner_->calendarForTesting()->refresh(true);
    harness_.executor.runUntilIdle();
    std::vector<std::string> pushed;
    for (const auto& pending : harness_.kit.shellView()->pendingPageCalls())
      if (pending.call.function == "norvaleShellReceive" &&
          pending.call.arguments.dump().find("\"calendar\"") != std::string::npos)
        pushed.push_back(pending.call.arguments.dump());
    harness_.acceptPushes();
    return pushed;
  };
  const std::size_t before = requests("GET /v1/calendar/events");
  EXPECT_EQ(refresh(), std::vector<std::string>());
  EXPECT_EQ(requests("GET /v1/calendar/events"), before + 1);

  title_ = "定例（延期）";
  const std::vector<std::string> changed = refresh();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_NE(changed[0].find("定例（延期）"), std::string::npos);
  EXPECT_EQ(changed[0].find("\"loading\""), std::string::npos) << changed[0];
  EXPECT_EQ(harness_.projected()["calendar"]["events"][0]["title"], "定例（延期）");
  EXPECT_EQ(harness_.projected()["calendar"]["loading"], false);

  // A refresh still waiting after half a second shows its spinner.
  harness_.http.enqueueHang();
  owner_->calendarForTesting()->refresh(true);
  run();
  EXPECT_EQ(harness_.projected()["calendar"]["loading"], false);
  harness_.executor.advance(600ms);
  run();
  EXPECT_EQ(harness_.projected()["calendar"]["loading"], true);
}

// Background calendar work waits until every fact of the desktop session is
// known and clear; a join the user asks for only needs none to block.
TEST_F(CalendarOwnerTest, TheDesktopSessionGatesTheMenuTextAndJoins) {
  harness_.make();
  harness_.defaults->setValue(LocalSettingsPreferences::calendarMenuDisplayKey, true);
  launch();
  const CalendarSessionAvailability& flags = owner_->calendarState().calendarAvailability;
  // Nothing read yet: reminders and the menu text wait.
  EXPECT_FALSE(flags.reminderAllowed());
  owner_->updateCalendarMenu();
  EXPECT_EQ(owner_->calendarMenuTitleForTesting(), std::nullopt);

  change("session", false);
  change("lock", false);
  EXPECT_TRUE(flags.reminderAllowed());
  // While a fact was unknown the last sync could not back a text: only a
  // sync confirmed since does.
  owner_->updateCalendarMenu();
  EXPECT_EQ(owner_->calendarMenuTitleForTesting(), std::nullopt);
  harness_.post("REFRESH_CALENDAR");
  run();
  owner_->updateCalendarMenu();
  ASSERT_TRUE(owner_->calendarMenuTitleForTesting().has_value());
  EXPECT_TRUE(owner_->calendarMenuTitleForTesting()->ends_with(" 予定"))
      << *owner_->calendarMenuTitleForTesting();
  // The text is the calendar's menu-bar item.
  ASSERT_NE(bar_, nullptr);
  ASSERT_NE(bar_->find("calendar"), nullptr);
  EXPECT_EQ(bar_->find("calendar")->look.label, *owner_->calendarMenuTitleForTesting());

  // An unknown reason changes nothing at all.
  const std::optional<std::string> shown = owner_->calendarMenuTitleForTesting();
  change("lid", true);
  EXPECT_TRUE(flags.reminderAllowed());
  EXPECT_EQ(owner_->calendarMenuTitleForTesting(), shown);

  // Locking withdraws the text at once, and a join from the home list does
  // nothing while locked.
  change("lock", true);
  EXPECT_EQ(owner_->calendarMenuTitleForTesting(), std::nullopt);
  EXPECT_EQ(bar_->find("calendar"), nullptr);
  harness_.post("JOIN_CALENDAR_EVENT", {{"id", kEvent}});
  run();
  EXPECT_EQ(requests("POST /v1/calendar/events/" + std::string(kEvent) + "/join"), 0u);

  // Unlocked, the join opens the link and then the meeting's note.
  change("lock", false);
  harness_.post("JOIN_CALENDAR_EVENT", {{"id", kEvent}});
  run();
  EXPECT_EQ(requests("POST /v1/calendar/events/" + std::string(kEvent) + "/join"), 1u);
  EXPECT_EQ(harness_.browser.opened, std::vector<std::string>{"https://zoom.us/j/1"});
  EXPECT_EQ(noteStateOf(app()).meetingInput->text(), kMeeting);
  EXPECT_EQ(harness_.flows->count("openConfirmed"), 1u);
}

// The initial reading fills what it knows; the rest stays unknown.
TEST_F(CalendarOwnerTest, TheInitialReadingOfTheSessionCounts) {
  initial_.sessionInactive = false;
  initial_.locked = false;
  launch();
  EXPECT_TRUE(owner_->calendarState().calendarAvailability.reminderAllowed());
  // A second installation registers nothing.
  FakeAvailability* first = availability_;
  owner_->installCalendarLifecycle();
  EXPECT_EQ(availability_, first);
}

// The settings screen is told what this desktop keeps from working: a
// session logind never reports (reminders, the menu text, summary notices
// and offers never start) and a menu bar without a host.
TEST_F(CalendarOwnerTest, TheSettingsSayWhatTheDesktopKeepsFromWorking) {
  launch();
  const auto limits = [&] {
    // The shell's timer publishes what changed.
    harness_.executor.advance(std::chrono::milliseconds(200));
    run();
    return harness_.projected()["settings"]["desktopLimits"];
  };
  EXPECT_EQ(limits(), (json{{"session", true}, {"menuBar", false}}));
  // Told once it is known, it stops being a limit.
  change("session", false);
  EXPECT_EQ(limits()["session"], true);
  change("lock", false);
  EXPECT_EQ(limits(), (json{{"session", false}, {"menuBar", false}}));
  bar_->setHostPresent(false);
  EXPECT_EQ(limits(), (json{{"session", false}, {"menuBar", true}}));
  bar_->setHostPresent(true);
  EXPECT_EQ(limits()["menuBar"], false);
}

// The window's menu carries the menu-bar item's entries exactly while no
// host shows the item, told at the change, not at the shell's next tick.
TEST_F(CalendarOwnerTest, TheWindowsMenuFollowsTheMenuBarItemAtOnce) {
  launch();
  run();
  EXPECT_TRUE(harness_.menu.leading.empty());
  bar_->setHostPresent(false);
  ASSERT_EQ(harness_.menu.leading.size(), 1u);
  EXPECT_EQ(harness_.menu.leading[0].title, "New Note");
  bar_->setHostPresent(true);
  EXPECT_TRUE(harness_.menu.leading.empty());
}

TEST_F(CalendarOwnerTest, CommandsActOnlyWhereTheirScreenAllowsThem) {
  launch();
  const std::size_t loads = requests("GET /v1/calendar/events");
  // On the home list, connecting opens the settings at the calendar.
  harness_.post("CONNECT_CALENDAR");
  run();
  EXPECT_EQ(harness_.flows->count("openSettingsSection calendar"), 1u);
  harness_.post("REFRESH_CALENDAR");
  run();
  EXPECT_EQ(requests("GET /v1/calendar/events"), loads + 1);

  // Opening an event's note records where it was asked; a move elsewhere
  // before the note arrives drops it.
  harness_.post("OPEN_CALENDAR_EVENT", {{"id", kEvent}});
  run();
  EXPECT_EQ(requests("POST /v1/calendar/events/" + std::string(kEvent) + "/meeting"), 1u);
  EXPECT_EQ(harness_.flows->count("openConfirmed"), 1u);

  // Away from the home list nothing acts.
  app().setShellScreen(ShellScreen::note);
  harness_.post("REFRESH_CALENDAR");
  harness_.post("OPEN_CALENDAR_EVENT", {{"id", kEvent}});
  run();
  EXPECT_EQ(requests("GET /v1/calendar/events"), loads + 1);
  EXPECT_EQ(requests("POST /v1/calendar/events/" + std::string(kEvent) + "/meeting"), 1u);
  // Summary notifications switch only with the settings open.
  harness_.post("SET_SUMMARY_NOTIFICATIONS", {{"enabled", true}});
  run();
  EXPECT_EQ(harness_.defaults->value(LocalSettingsPreferences::summaryNotificationsKey),
            std::nullopt);
}

// The settings' switch stores the choice and shows the desktop's permission
// word; a second switch while one runs is ignored.
TEST_F(CalendarOwnerTest, TheSummaryNotificationSwitchStoresTheChoiceAndShowsThePermission) {
  launch();
  settingsStateForTesting(*app().owners().settings).settingsOpen = true;
  settingsStateForTesting(*app().owners().settings).settingsSessionID =
      "0f8fad5b-d9cb-469f-a165-70867728951b";
  harness_.post("SET_SUMMARY_NOTIFICATIONS", {{"enabled", true}});
  run();
  EXPECT_EQ(harness_.defaults->value(LocalSettingsPreferences::summaryNotificationsKey),
            std::optional<json>(true));
  app().publishShell(false);
  run();
  const json block = harness_.projected()["settings"]["summaryNotifications"];
  EXPECT_EQ(block["enabled"], true) << block.dump();
  EXPECT_EQ(block["authorization"], "AUTHORIZED") << block.dump();
  EXPECT_EQ(block["busy"], false) << block.dump();
  // Checking the permission never stores the choice.
  harness_.post("SET_SUMMARY_NOTIFICATIONS", {{"enabled", false}});
  run();
  harness_.post("CHECK_SUMMARY_NOTIFICATION_PERMISSION");
  run();
  EXPECT_EQ(harness_.defaults->value(LocalSettingsPreferences::summaryNotificationsKey),
            std::optional<json>(false));
}

// A reminder takes the corner from a meeting invitation, and waits while a
// note folder or trash operation is under way.
TEST_F(CalendarOwnerTest, AReminderWaitsForFolderAndTrashOperationsAndReplacesAnInvitation) {
  launch();
  ASSERT_NE(owner_->remindersForTesting(), nullptr);
  ASSERT_NE(panel_, nullptr);
  const auto present = [this](const std::optional<CalendarReminder>& shown) {
    return owner_->reminderHostForTesting().presentReminder(shown);
  };
  CalendarReminder reminder;
  reminder.id = kEvent;
  reminder.connector = kGoogle;
  reminder.title = "定例";
  reminder.start = "2030-01-07T09:05:00Z";
  struct Case {
    const char* name;
    bool folderAction;
    bool trashAction;
    bool folderOpening;
    bool shown;
  };
  for (const Case& c : {Case{"a folder operation", true, false, false, false},
                        Case{"a trash operation", false, true, false, false},
                        Case{"a folder opening", false, false, true, false},
                        Case{"nothing in the way", false, false, false, true}}) {
    SCOPED_TRACE(c.name);
    harness_.flows->calls.clear();
    panel_->shown.clear();
    harness_.flows->noteFolderAction =
        c.folderAction ? std::optional<json>(json::object()) : std::nullopt;
    harness_.flows->noteTrashAction =
        c.trashAction ? std::optional<json>(json::object()) : std::nullopt;
    homeStateForTesting(*app().owners().home).noteFolderOpening =
        c.folderOpening ? std::optional<std::string>("folder") : std::nullopt;
    EXPECT_EQ(present(reminder), c.shown);
    EXPECT_EQ(panel_->shown.size(), c.shown ? 1u : 0u);
    EXPECT_EQ(harness_.flows->count("activityReminderShown"), c.shown ? 1u : 0u);
  }
  // Withdrawing is never held back.
  harness_.flows->noteTrashAction = json::object();
  EXPECT_FALSE(present(std::nullopt));
  EXPECT_EQ(panel_->shown.back(), std::nullopt);
}

// The chat over selected notes owns navigation while it is up: a reminder's
// button is handed to it, and a meeting note arriving meanwhile is dropped.
TEST_F(CalendarOwnerTest, TheSelectedNotesChatTakesReminderButtonsAndHoldsMeetingNotes) {
  launch();
  harness_.flows->selectedChatDefers = true;
  owner_->reminderAction(kEvent, false);
  ASSERT_TRUE(harness_.flows->selectedChatDeferred);
  EXPECT_EQ(harness_.flows->count("confirmDiscard"), 0u);
  // Once the chat closed the same action runs again from its first step,
  // where a template editor may still stand in the way.
  harness_.flows->selectedChatDefers = false;
  harness_.flows->deferNavigation = true;
  harness_.flows->selectedChatDeferred();
  EXPECT_TRUE(harness_.flows->deferredNavigation);

  harness_.flows->selectedChatDefers = true;
  harness_.post("OPEN_CALENDAR_EVENT", {{"id", kEvent}});
  run();
  EXPECT_EQ(requests("POST /v1/calendar/events/" + std::string(kEvent) + "/meeting"), 1u);
  EXPECT_EQ(harness_.flows->count("openConfirmed"), 0u);
}

// The recording's state shows in its own menu-bar item; the teardown takes
// every item away.
TEST_F(CalendarOwnerTest, TheRecordingIndicatorFollowsTheStateAndTheTeardownRemovesEveryItem) {
  launch();
  ASSERT_NE(bar_, nullptr);
  owner_->updateRecordingPresentation("RECORDING");
  ASSERT_NE(bar_->find("recording"), nullptr);
  EXPECT_EQ(bar_->find("recording")->look.label, "\u25CF 収録中");
  owner_->updateRecordingPresentation("PAUSED");
  EXPECT_EQ(bar_->find("recording")->look.label, "\u25CF 収録一時停止");
  harness_.defaults->setValue(LocalSettingsPreferences::recordingIndicatorKey, false);
  owner_->updateRecordingPresentation("RECORDING");
  EXPECT_EQ(bar_->find("recording"), nullptr);
  harness_.defaults->setValue(LocalSettingsPreferences::recordingIndicatorKey, true);
  owner_->updateRecordingPresentation("NETWORK_WAIT");
  EXPECT_EQ(bar_->find("recording")->look.label, "\u25CF 収録・接続待ち");
  owner_->removeStatusItems();
  EXPECT_TRUE(bar_->items.empty());
  EXPECT_FALSE(owner_->statusItemShown());
}

// The reposition preference moves the real main window once per recording:
// a pause and its resume do not move it again, a pass through an idle state
// does; without the preference it stays put.
TEST_F(CalendarOwnerTest, ARecordingStartMovesTheMainWindowAsideWhenThePreferenceAsks) {
  launch();
  struct Case {
    const char* name;
    bool reposition;
    std::vector<const char*> states;
    int moves;
  };
  const std::vector<Case> cases = {
      {"off", false, {"RECORDING"}, 0},
      {"one start", true, {"RECORDING", "RECORDING"}, 1},
      {"paused and resumed", true, {"RECORDING", "PAUSED", "NETWORK_WAIT", "RECORDING"}, 1},
      {"two recordings", true, {"RECORDING", "ENDED", "IDLE", "RECORDING"}, 2},
      {"asking for the microphone", true, {"REQUESTING_PERMISSION", "RECORDING"}, 1},
  };
  FakeWindow& window = harness_.kit.window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_->closeRecordingPresentation();
    harness_.defaults->setValue(LocalSettingsPreferences::recordingRepositionKey, c.reposition);
    const int before = window.topRightMoveCount;
    for (const char* state : c.states) owner_->updateRecordingPresentation(state);
    run();
    EXPECT_EQ(window.topRightMoveCount - before, c.moves);
  }
}

}  // namespace calendar_owner_test
}  // namespace norvale
