#include <algorithm>
#include <ctime>

#include "app/composition/AppDesktopHarnessForTesting.h"

// The real program's home calendar block, against the double's calendar:
// what a user with meetings every day sees of today, the days ahead and
// the days behind, driven by real input through the X server.

namespace norvale::desktop {
namespace {

// How the block heads the UTC day `offset` days from now ("12月29日(火)").
std::string utcDayHeading(int offset) {
  const std::time_t at = std::time(nullptr) + offset * 86400;
  std::tm day{};
  gmtime_r(&at, &day);
  static const char* const weekdays[] = {"日", "月", "火", "水", "木", "金", "土"};
  return std::to_string(day.tm_mon + 1) + "月" + std::to_string(day.tm_mday) + "日(" +
         weekdays[day.tm_wday] + ")";
}

std::size_t countOf(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

bool holds(const std::vector<std::string>& texts, const std::string& text) {
  return countOf(texts, text) > 0;
}

class CalendarDesktopTest : public AppDesktopTest {};

// Today holds the seeded all-day training and the meeting two minutes
// ahead: one heading for the day. The days before today stay behind a fold
// until the user opens it; with nothing from today on, the block says so
// and still offers the past.
TEST_F(CalendarDesktopTest, TheHomeCalendarShowsEachDayOnceFromTodayWithThePastFolded) {
  // The seeded meeting starts two minutes from now, on today's UTC date:
  // not when that date is about to end.
  const std::time_t now = std::time(nullptr);
  if (now % 86400 > 86400 - 900) GTEST_SKIP() << "too close to midnight (UTC) for today's events";
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  stores.calendar->addTimedEvent(kWorkspace, -2 * 86400, "先週の振り返り");
  stores.calendar->addTimedEvent(kWorkspace, -5 * 86400, "月次報告");
  files::TemporaryDirectoryForTesting home;
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  launch["XDG_DATA_HOME"] = (home.path() / "data").string();
  launch["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  launch["XDG_CACHE_HOME"] = (home.path() / "cache").string();
  launch["TZ"] = "UTC";
  App app(std::move(launch), "calendar-days");
  ASSERT_TRUE(app.waitRevealed());
  const std::string soon = stores.calendar->soonEventOf(kWorkspace);
  ASSERT_TRUE(app.shellShows(".calendar-event[data-id='" + soon + "']"))
      << readFile(app.output()).substr(0, 4000);
  ASSERT_TRUE(app.shellShows(".calendar-past summary"));

  const std::vector<std::string> headings = app.shellTexts(".calendar-day-heading").value();
  EXPECT_EQ(countOf(headings, utcDayHeading(0)), 1u) << testing::PrintToString(headings);
  EXPECT_FALSE(holds(headings, utcDayHeading(-2)));
  const std::vector<std::string> titles = app.shellTexts(".calendar-event-title").value();
  EXPECT_TRUE(holds(titles, "社内研修") && holds(titles, "定例ミーティング"))
      << testing::PrintToString(titles);
  EXPECT_FALSE(holds(titles, "先週の振り返り") || holds(titles, "月次報告"));
  // The day's all-day event leads it.
  const std::vector<std::string> today =
      app.shellTexts(
             ".calendar-block > .calendar-days > .calendar-day:first-child "
             ".calendar-event-title")
          .value();
  ASSERT_FALSE(today.empty());
  EXPECT_EQ(today.front(), "社内研修") << testing::PrintToString(today);
  EXPECT_EQ(app.shellTexts(".calendar-past summary").value(),
            std::vector<std::string>{"過去の予定（2件）"});
  const fs::path folded = outputDir() / "app-home-calendar-today.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(folded));
  std::cout << "home calendar, today on: " << folded.string() << std::endl;

  // Opened by a click: the past days, the latest first, each headed once.
  ASSERT_TRUE(app.waitFor([&](const json&) { return app.ask("Click", ".calendar-past summary"); }));
  ASSERT_TRUE(app.shellShows(".calendar-past[open] .calendar-day"));
  const std::vector<std::string> past =
      app.shellTexts(".calendar-past .calendar-day-heading").value();
  EXPECT_EQ(past, (std::vector<std::string>{utcDayHeading(-2), utcDayHeading(-5)}));
  EXPECT_EQ(app.shellTexts(".calendar-past .calendar-event-title").value(),
            (std::vector<std::string>{"先週の振り返り", "月次報告"}));
  std::this_thread::sleep_for(500ms);  // the opened fold reaches the screen
  const fs::path opened = outputDir() / "app-home-calendar-past.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(opened));
  std::cout << "home calendar, past opened: " << opened.string() << std::endl;

  // Only past meetings left: an empty state that is true, the fold kept.
  stores.calendar->clearEvents(kWorkspace);
  stores.calendar->addTimedEvent(kWorkspace, -3 * 86400, "週初めの定例");
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("Click", "[data-action=REFRESH_CALENDAR]"); }));
  ASSERT_TRUE(app.shellShows(".calendar-empty"));
  EXPECT_EQ(app.shellTexts(".calendar-empty").value(),
            std::vector<std::string>{"今後の予定はありません"});
  EXPECT_TRUE(app.shellTexts(".calendar-block > .calendar-days").value().empty());
  EXPECT_EQ(app.shellTexts(".calendar-past summary").value(),
            std::vector<std::string>{"過去の予定（1件）"});
  EXPECT_EQ(app.shellTexts(".calendar-past .calendar-event-title").value(),
            std::vector<std::string>{"週初めの定例"});
  const fs::path empty = outputDir() / "app-home-calendar-empty.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(empty));
  std::cout << "home calendar, nothing ahead: " << empty.string() << std::endl;
}

// Here, as in a container, no logind tells the session's state and no
// status notifier host shows menu-bar items: the settings screen says once,
// above its sections, what therefore never happens; the meeting offers'
// kinds read as the application names them.
TEST_F(CalendarDesktopTest, TheSettingsSayOnceWhatThisDesktopKeepsFromWorking) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  files::TemporaryDirectoryForTesting home;
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  launch["XDG_DATA_HOME"] = (home.path() / "data").string();
  launch["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  launch["XDG_CACHE_HOME"] = (home.path() / "cache").string();
  // A system bus with no logind on it.
  launch["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-system-bus").string();
  App app(std::move(launch), "settings-limits");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>comma"));
  ASSERT_TRUE(app.shellShows(".settings-page [data-id=meetingActivity]"));
  ASSERT_TRUE(app.shellShows(".settings-limits"));
  EXPECT_EQ(app.shellTexts(".settings-limits").value().size(), 1u);
  EXPECT_EQ(app.shellTexts(".settings-limits p").value(),
            (std::vector<std::string>{
                "この環境ではログインセッションの状態（画面のロックやスリープ）を取得できないため、"
                "会議のリマインダー、メニューバーの次の予定、要約の通知、会議の録音の提案は動作しま"
                "せん。",
                "この環境ではメニューバーに項目を表示できないため、アプリのメニュー、次の予定、収録"
                "中の表示はメニューバーに出ません。"}));
  // Said once: no section repeats it.
  EXPECT_TRUE(app.shellTexts(".settings-section .settings-limits").value().empty());
  EXPECT_EQ(
      app.shellTexts(".settings-section[data-id=meetingActivity] .settings-toggle span").value(),
      (std::vector<std::string>{"会議アプリがマイクを使い始めたら録音を提案する", "Zoom",
                                "Microsoft Teams", "ブラウザー"}));
  const fs::path shot = outputDir() / "settings-limits.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(shot));
  std::cout << "settings, this desktop's limits: " << shot.string() << std::endl;
  app.expectEndsOnSignal();
}

}  // namespace
}  // namespace norvale::desktop
