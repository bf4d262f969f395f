/*
 * Checks the reminders with a hand-driven clock and a scripted service. ReminderHarness is itself
 * the coordinator's host: it supplies the calendar and the stored keys and notes what it is asked
 * to adopt and present. A test queues the service's replies in the order the coordinator will ask
 * for them, moves the clock, calls tick() and then reads `presented`, `stored` and the list of
 * requests. Reminders must be switched on with enable() first, which already uses one request.
 * Times are offsets from 2027-01-15T08:00:00Z, so event(id, 30s) starts at 08:00:30.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/account/access/ScriptedCallForTesting.h"
#include "features/calendar/rules/CalendarReminderCoordinator.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kReminderWorkspace[] = "5b6c7d8e-0000-4000-8000-000000000001";
constexpr char kActor[] = "9d1e0c7a-0000-4000-8000-00000000000a";
constexpr char kReminderConnector[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
// Differs from the next id only in its last digit, so it sorts first; the tie-break test depends
// on that.
constexpr char kMeetingEvent[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kLaterEvent[] = "0f8fad5b-d9cb-469f-a165-70867728950f";
// The wall clock of the manual executor starts here: 2027-01-15T08:00:00Z.
constexpr std::int64_t kStartSeconds = 1'800'000'000;

json preferencesReply(bool enabled = true, json disabled = json::array(), int version = 2) {
  return {{"version", version},
          {"meeting_notifications", enabled},
          {"notification_disabled_apps", std::move(disabled)}};
}

// The reminders' host as the calendar is: its snapshot, the seen keys it
// stores, and what it was asked to adopt and show.
struct ReminderHarness : CalendarReminderHost {
  ReminderHarness() {
    // A calendar that tick() accepts: connected, not loading, no message and a UUID as its
    // connection. A test only has to add events.
    calendar = {{"status", "CONNECTED"},
                {"loading", false},
                {"message", ""},
                {"selectedConnectionID", kReminderConnector},
                {"events", json::array()}};
    build();
  }
  // A coordinator that reads the stored keys as they are now.
  void build() {
    coordinator = std::make_unique<CalendarReminderCoordinator>(
        executor, kReminderWorkspace, kActor,
        CalendarReminderCoordinator::Environment{
            .call =
                [this](std::string path, std::string method, std::optional<json> body,
                       std::optional<std::string> key,
                       CalendarReminderCoordinator::QueryItems query) {
                  // Kept apart because the scripted service is not given the query.
                  queries.push_back(std::move(query));
                  return service.call(std::move(path), std::move(method), std::move(body),
                                      std::move(key));
                },
            .now = [this] { return wall(); },
            .current = [this] { return current; },
            .host = hostFactory.weakPtr()});
    coordinator->onChange = [this] { ++changes; };
  }

  const json& calendarSnapshot() const override { return calendar; }
  std::optional<std::uint64_t> calendarRevision() const override { return revision; }
  Seen loadSeenReminders() override { return stored; }
  void saveSeenReminders(const Seen& seen) override {
    // `stored` plays the disk: a coordinator built later reads it back.
    stored = seen;
    ++saves;
  }
  bool adoptValidatedEvent(const json& event, const std::string&) override {
    // Noted even when refused, so `adopted` counts the requests, not the successes.
    adopted.push_back(event);
    return adoptionAccepts;
  }
  bool presentReminder(const std::optional<CalendarReminder>& reminder) override {
    // A withdrawal arrives as an empty value and is noted as well, so showing and hiding one
    // reminder gives two entries.
    presented.push_back(reminder);
    return presenterAccepts;
  }

  CalendarWire::Date wall() const {
    return CalendarWire::Date(std::chrono::duration_cast<std::chrono::microseconds>(
               executor.clock().now(ClockKind::wall))) +
           wallShift;
  }
  static std::string at(std::chrono::seconds offset) {
    // For example, at(61s) gives 2027-01-15T08:01:01Z.
    return CalendarWire::write(CalendarWire::Date(std::chrono::seconds(kStartSeconds) + offset));
  }
  static json event(const char* id, std::chrono::seconds start, json participants = 3,
                    json provider = "ZOOM") {
    // The defaults satisfy the rules on participants, length and state, so only the start decides
    // whether a reminder is due.
    return {{"id", id},
            {"title", "定例"},
            {"calendarName", "仕事"},
            {"allDay", false},
            {"timezone", "UTC"},
            {"cancelled", false},
            {"start", at(start)},
            {"end", at(start + 1h)},
            {"meetingID", nullptr},
            {"canJoin", true},
            {"provider", std::move(provider)},
            {"participantCount", std::move(participants)}};
  }
  // The service's form of a listed event.
  static json serviceEvent(const json& record) {
    json item = {{"id", record["id"]},
                 {"connector_id", kReminderConnector},
                 {"title", record["title"]},
                 {"calendar_name", record["calendarName"]},
                 {"all_day", false},
                 {"timezone", "UTC"},
                 {"cancelled", false},
                 {"start_at", record["start"]},
                 {"end_at", record["end"]},
                 {"meeting_id", nullptr},
                 {"meeting_url", "https://zoom.us/j/1"},
                 {"participant_count", record["participantCount"]}};
    // The service's form has no provider field; leaving out the meeting address is how an event
    // without a provider is expressed.
    if (record["provider"].is_null()) item.erase("meeting_url");
    return item;
  }
  json calendarsReply(std::chrono::seconds syncedAgo) const {
    // The age counts from the shifted clock at the moment of the call, so build the reply after
    // moving the time. The version 6 comes back as `expected_version` when a sync is asked for.
    return {{"connector_id", kReminderConnector},
            {"version", 6},
            {"last_synced_at", CalendarWire::write(wall() - syncedAgo)},
            {"items", json::array()}};
  }
  void enable(json disabled = json::array()) {
    // One reply, one request: request counts in the tests start at 1 after this. A failed
    // assertion here leaves only this helper, not the test.
    service.reply(preferencesReply(true, std::move(disabled)));
    coordinator->start();
    executor.runUntilIdle();
    ASSERT_TRUE(coordinator->enabled());
  }
  // Lists `events` and answers a validation with them from a fresh calendar.
  void listAndAnswer(const std::vector<json>& events) {
    calendar["events"] = json::array();
    json items = json::array();
    for (const json& each : events) {
      calendar["events"].push_back(each);
      items.push_back(serviceEvent(each));
    }
    // 30 seconds old is within the 120 allowed, so the validation asks for calendars and events
    // and no sync. If the tick starts no validation, both replies stay queued for a later one.
    service.reply(calendarsReply(30s));
    service.reply({{"items", items}, {"next_cursor", nullptr}});
  }
  void tick(bool allowed = true) {
    // The tick only starts the validation; running the executor dry brings it to its end before
    // the test looks.
    coordinator->tick(allowed);
    executor.runUntilIdle();
  }
  void advance(std::chrono::seconds duration) { executor.advance(duration); }

  ManualExecutor executor;
  ScriptedCallForTesting service;
  std::vector<CalendarReminderCoordinator::QueryItems> queries;
  json calendar;
  // Moves the wall clock the coordinator reads (the executor's only goes on).
  std::chrono::seconds wallShift{0};
  bool current = true;
  bool presenterAccepts = true;
  bool adoptionAccepts = true;
  CalendarReminderCoordinator::Seen stored;
  int saves = 0;
  int changes = 0;
  std::vector<std::optional<CalendarReminder>> presented;
  std::vector<json> adopted;
  // None: the calendar says no revision, and every tick reads its dates.
  std::optional<std::uint64_t> revision;
  WeakPtrFactory<CalendarReminderHost> hostFactory{this};
  // Declared last and so destroyed first, while the executor, the service and the state its
  // callbacks use still exist.
  std::unique_ptr<CalendarReminderCoordinator> coordinator;
};

// The fixture is a harness itself. Tests with several cases build a new one per case, because a
// key already seen would silence the next case.
class CalendarReminderCoordinatorTest : public ::testing::Test, public ReminderHarness {};

TEST_F(CalendarReminderCoordinatorTest, RemindsInTheLastMinuteOnceUnderItsKey) {
  enable();
  listAndAnswer({event(kMeetingEvent, 61s)});
  tick();
  EXPECT_TRUE(presented.empty());  // 61 s ahead: not yet
  // 60 seconds ahead is the first moment that counts; the replies queued above are used only now.
  advance(1s);
  tick();
  ASSERT_EQ(presented.size(), 1u);
  // The key is left empty because it is not compared here; another test checks its value.
  const CalendarReminder expected{.id = kMeetingEvent,
                                  .connector = kReminderConnector,
                                  .title = "定例",
                                  .start = "2027-01-15T08:01:01Z",
                                  .canJoin = true,
                                  .key = ""};
  ASSERT_TRUE(presented[0]);
  EXPECT_EQ(presented[0]->title, expected.title);
  EXPECT_EQ(presented[0]->start, expected.start);
  EXPECT_EQ(coordinator->visible(), presented[0]);
  EXPECT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored.contains(presented[0]->key));
  EXPECT_EQ(adopted.size(), 1u);
  // The workspace and the connector are the first two query items, so the range stands at 2 and 3:
  // one minute back and two ahead of 08:00:01.
  EXPECT_EQ(queries.back()[2], (std::pair<std::string, std::string>("from", at(1s - 60s))));
  EXPECT_EQ(queries.back()[3], (std::pair<std::string, std::string>("to", at(1s + 120s))));

  // At the start time the reminder goes, and is not shown again.
  advance(60s);
  tick();
  ASSERT_EQ(presented.size(), 2u);
  // The second entry is the withdrawal at 08:01:01.
  EXPECT_FALSE(presented[1]);
  advance(30s);
  tick();
  EXPECT_EQ(presented.size(), 2u);
}

// With the calendar's revision, the events' dates are read once per list:
// a new list (a new revision) is looked at anew, a second's tick of the same
// one finds what it holds as time moves on.
TEST_F(CalendarReminderCoordinatorTest, ANewRevisionOfTheCalendarIsReadAnew) {
  ReminderHarness fixture;
  fixture.revision = 1;
  fixture.build();
  fixture.enable();
  // An hour away: the list is read under revision 1 but nothing in it is due.
  fixture.calendar["events"] = json::array({event(kLaterEvent, 1h)});
  fixture.tick();
  EXPECT_TRUE(fixture.presented.empty());
  // The same list, a minute before the later event: found by its start.
  fixture.wallShift = 1h - 30s;
  // The clock now reads 08:59:30, 30 seconds before the event. The revision is still 1, so the
  // entries read at the first tick must serve.
  fixture.listAndAnswer({event(kLaterEvent, 1h)});
  fixture.tick();
  ASSERT_EQ(fixture.presented.size(), 1u);
  EXPECT_EQ(fixture.presented[0]->id, kLaterEvent);
  // Adds an empty entry to `presented`, so the next reminder is the third.
  fixture.coordinator->dismiss();

  // Another list under a new revision: its event in the coming minute counts.
  fixture.listAndAnswer({event(kLaterEvent, 1h), event(kMeetingEvent, 1h - 10s)});
  ++*fixture.revision;
  // Eleven seconds pass the 10-second wait since the last attempt and make it 08:59:41, 9 seconds
  // before the new event at 08:59:50. The event at 09:00:00 is due as well, but its key is already
  // seen.
  fixture.advance(11s);
  fixture.tick();
  ASSERT_EQ(fixture.presented.size(), 3u);
  EXPECT_EQ(fixture.presented[2]->id, kMeetingEvent);
}

TEST_F(CalendarReminderCoordinatorTest, ReminderKeyIsTheHashOfActorWorkspaceConnectorEventStart) {
  enable();
  // The start is written as 2027-01-15T08:01:00Z, and that text goes into the hash.
  listAndAnswer({event(kMeetingEvent, 60s)});
  tick();
  ASSERT_EQ(presented.size(), 1u);
  // sha256("<actor>|<workspace>|<connector>|<event>|2027-01-15T08:01:00Z"), worked out apart.
  EXPECT_EQ(presented[0]->key, "9311ac5e06899d4a6769edfed572ba4d2f8835e7a4891187e5a78e60b110b614");
}

TEST_F(CalendarReminderCoordinatorTest, EligibilityTable) {
  struct Case {
    json event;
    json disabled;
    bool reminded;
  };
  json allDay = event(kMeetingEvent, 30s);
  allDay["allDay"] = true;
  json cancelled = event(kMeetingEvent, 30s);
  cancelled["cancelled"] = true;
  // A single participant, none or an unknown number gives no reminder. An event without a provider
  // is announced even with all three applications disabled, and one that starts at this very
  // moment comes too late.
  const std::vector<Case> cases = {
      {event(kMeetingEvent, 30s), json::array(), true},
      {event(kMeetingEvent, 30s, 1), json::array(), false},
      {event(kMeetingEvent, 30s, nullptr), json::array(), false},
      {event(kMeetingEvent, 30s, 0), json::array(), false},
      {allDay, json::array(), false},
      {cancelled, json::array(), false},
      {event(kMeetingEvent, 30s), json::array({"ZOOM"}), false},
      {event(kMeetingEvent, 30s, 3, nullptr), json::array({"ZOOM", "MEET", "TEAMS"}), true},
      {event(kMeetingEvent, 0s), json::array(), false},
  };
  for (const Case& each : cases) {
    ReminderHarness fixture;
    fixture.enable(each.disabled);
    fixture.listAndAnswer({each.event});
    fixture.tick();
    EXPECT_EQ(!fixture.presented.empty(), each.reminded) << each.event.dump() << each.disabled;
  }
}

TEST_F(CalendarReminderCoordinatorTest, EarlierStartThenLowerIdWins) {
  struct Case {
    std::vector<json> events;
    const char* shown;
  };
  // In the first case the earlier start wins despite the higher id. In the second the starts are
  // equal and the lower id wins although it is listed last.
  const std::vector<Case> cases = {
      {{event(kLaterEvent, 40s), event(kMeetingEvent, 50s)}, kLaterEvent},
      {{event(kLaterEvent, 50s), event(kMeetingEvent, 50s)}, kMeetingEvent},
  };
  for (const Case& each : cases) {
    ReminderHarness fixture;
    fixture.enable();
    fixture.listAndAnswer(each.events);
    fixture.tick();
    ASSERT_EQ(fixture.presented.size(), 1u);
    EXPECT_EQ(fixture.presented[0]->id, each.shown);
  }
}

TEST_F(CalendarReminderCoordinatorTest, StaleCalendarIsSynchronisedFirst) {
  enable();
  calendar["events"] = json::array({event(kMeetingEvent, 30s)});
  // One second over the 120 allowed, which forces the sync.
  service.reply(calendarsReply(121s));
  service.reply({{"connector_id", kReminderConnector}});  // the sync's reply is not read
  service.reply(calendarsReply(5s));
  service.reply({{"items", json::array({serviceEvent(event(kMeetingEvent, 30s))})},
                 {"next_cursor", nullptr}});
  tick();
  // Preferences, calendars, sync, calendars again, events: the sync is number 2 counted from 0.
  ASSERT_EQ(service.requests.size(), 5u);
  EXPECT_EQ(service.requests[2].method, "POST");
  EXPECT_EQ(service.requests[2].body, (json{{"expected_version", 6}}));
  EXPECT_EQ(presented.size(), 1u);

  // Still stale after the sync: nothing shown, and a retry waits 10 s.
  ReminderHarness stale;
  stale.enable();
  stale.calendar["events"] = json::array({event(kMeetingEvent, 50s)});
  stale.service.reply(stale.calendarsReply(121s));
  stale.service.reply(json::object());
  stale.service.reply(stale.calendarsReply(121s));
  stale.tick();
  EXPECT_TRUE(stale.presented.empty());
  // Preferences, calendars, sync and calendars; the events are not asked for.
  EXPECT_EQ(stale.service.requests.size(), 4u);
  stale.advance(9s);
  stale.tick();
  EXPECT_EQ(stale.service.requests.size(), 4u);
  // The tenth second ends the wait. The event is then 40 seconds ahead and still in the window.
  stale.advance(1s);
  stale.service.reply(stale.calendarsReply(1s));
  stale.service.reply({{"items", json::array({serviceEvent(event(kMeetingEvent, 50s))})},
                       {"next_cursor", nullptr}});
  stale.tick();
  EXPECT_EQ(stale.presented.size(), 1u);
}

TEST_F(CalendarReminderCoordinatorTest,
       RefusedPresentationRecordsNothingAndRetriesAfterTenSeconds) {
  // Refused by the presenter, then by the calendar's adoption of the event.
  for (const bool presenterRefuses : {true, false}) {
    ReminderHarness fixture;
    fixture.enable();
    // Just one of the two refuses in each round.
    fixture.presenterAccepts = !presenterRefuses;
    fixture.adoptionAccepts = presenterRefuses;
    fixture.listAndAnswer({fixture.event(kMeetingEvent, 50s)});
    fixture.tick();
    // Adoption comes first, so its refusal means the presenter is not asked.
    EXPECT_EQ(fixture.presented.size(), presenterRefuses ? 1u : 0u);
    EXPECT_FALSE(fixture.coordinator->visible());
    EXPECT_TRUE(fixture.stored.empty());
    // The count must stand still at 9 seconds, since the refused attempt also counts for the wait.
    const std::size_t requests = fixture.service.requests.size();
    fixture.advance(9s);
    fixture.tick();
    EXPECT_EQ(fixture.service.requests.size(), requests);
    fixture.presenterAccepts = fixture.adoptionAccepts = true;
    fixture.advance(1s);
    fixture.listAndAnswer({fixture.event(kMeetingEvent, 50s)});
    fixture.tick();
    ASSERT_TRUE(fixture.coordinator->visible());
    EXPECT_EQ(fixture.stored.size(), 1u);
  }
}

TEST_F(CalendarReminderCoordinatorTest, SeenKeysExpireAfterSevenDaysAndAreCapped) {
  const double now = kStartSeconds;
  // The stamps run from 100 seconds ago upwards in steps of a millisecond, so number 0 is the
  // oldest of these and smaller numbers go first when the cap drops keys.
  for (int i = 0; i < 10000; ++i) {
    char key[65];
    std::snprintf(key, sizeof key, "%064d", i);
    stored[key] = now - 100 + i * 0.001;
  }
  stored[std::string(64, 'a')] = now - 604800;    // exactly 7 days: dropped
  stored[std::string(64, 'b')] = now - 604799.5;  // kept
  stored[std::string(64, 'c')] = now + 3600;      // in the future: kept
  ReminderHarness fixture;
  fixture.stored = stored;
  // The coordinator made by the harness read its keys before these were stored, so a new one is
  // needed.
  fixture.coordinator = nullptr;
  fixture.build();
  fixture.enable();
  fixture.listAndAnswer({event(kMeetingEvent, 30s)});
  fixture.tick();
  EXPECT_EQ(fixture.saves, 2);  // the prune, then the shown reminder
  // The 10,000 numbered and three lettered keys make 10,003; the prune drops one, the shown
  // reminder adds one, and the cap brings them to 10,000.
  EXPECT_EQ(fixture.stored.size(), 10000u);
  EXPECT_FALSE(fixture.stored.contains(std::string(64, 'a')));
  EXPECT_TRUE(fixture.stored.contains(std::string(64, 'c')));
  // 10,003 after the new one: the three oldest went.
  const auto numbered = [](int i) {
    char key[65];
    std::snprintf(key, sizeof key, "%064d", i);
    return std::string(key);
  };
  // At almost seven days this is the oldest key left, followed by the numbers 0 and 1.
  EXPECT_FALSE(fixture.stored.contains(std::string(64, 'b')));
  EXPECT_FALSE(fixture.stored.contains(numbered(0)));
  EXPECT_FALSE(fixture.stored.contains(numbered(1)));
  EXPECT_TRUE(fixture.stored.contains(numbered(2)));
}

TEST_F(CalendarReminderCoordinatorTest, ClockBackAndBlockedTicksWithdrawTheReminder) {
  enable();
  listAndAnswer({event(kMeetingEvent, 50s)});
  tick();
  ASSERT_TRUE(coordinator->visible());
  // The event is still due; the blocked tick alone withdraws it, and that is the second entry.
  tick(false);
  EXPECT_FALSE(coordinator->visible());
  EXPECT_EQ(presented.size(), 2u);

  // The wall clock going back withdraws the reminder and stops reminders
  // until it passes the latest time seen.
  ReminderHarness fixture;
  fixture.enable();
  fixture.listAndAnswer({event(kMeetingEvent, 50s)});
  fixture.tick();
  ASSERT_TRUE(fixture.coordinator->visible());
  fixture.wallShift = -1h;
  // Due by the clock that went back: it reads 07:00:20 after the advance and the event starts at
  // 07:00:30. Still no request may go out.
  fixture.calendar["events"] = json::array({event(kLaterEvent, -1h + 30s)});
  const std::size_t requests = fixture.service.requests.size();
  fixture.advance(20s);
  fixture.tick();
  EXPECT_FALSE(fixture.coordinator->visible());
  EXPECT_EQ(fixture.service.requests.size(), requests);
  // Back at 08:00:20, past the latest time seen and more than 10 seconds after the last attempt.
  fixture.wallShift = 0s;
  fixture.listAndAnswer({event(kLaterEvent, 50s)});
  fixture.tick();
  EXPECT_EQ(fixture.coordinator->visible()->id, kLaterEvent);
}

TEST_F(CalendarReminderCoordinatorTest, PreferencesReadSaveAndRefuse) {
  service.reply(preferencesReply(true, json::array({"ZOOM"}), 7));
  coordinator->start();
  EXPECT_EQ(coordinator->snapshot()["loading"], true);
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->snapshot(), (json{{"loaded", true},
                                           {"loading", false},
                                           {"enabled", true},
                                           {"disabledApps", json::array({"ZOOM"})},
                                           {"message", ""}}));
  EXPECT_EQ(queries[0],
            (CalendarReminderCoordinator::QueryItems{{"workspace_id", kReminderWorkspace}}));
  EXPECT_FALSE(service.requests[0].key);

  // A repeated code, four entries and an unknown code: none of them reaches the service.
  coordinator->set(true, {"ZOOM", "ZOOM"});
  coordinator->set(true, {"ZOOM", "MEET", "TEAMS", "MEET"});
  coordinator->set(true, {"WEBEX"});
  EXPECT_EQ(service.requests.size(), 1u);
  service.hold();
  coordinator->set(false, {"MEET", "TEAMS"});
  executor.runUntilIdle();
  coordinator->start();  // dropped: a save is in flight
  EXPECT_EQ(service.requests.size(), 2u);
  EXPECT_EQ(service.requests[1].body, (json{{"expected_version", 7},
                                            {"meeting_notifications", false},
                                            {"notification_disabled_apps", {"MEET", "TEAMS"}}}));
  EXPECT_TRUE(service.requests[1].key);
  service.release(preferencesReply(false, json::array({"MEET", "TEAMS"}), 8));
  executor.runUntilIdle();
  EXPECT_FALSE(coordinator->enabled());
  EXPECT_EQ(coordinator->snapshot()["disabledApps"], json::array({"MEET", "TEAMS"}));

  // In order: an extra member, a negative version, 2^53 (one above the greatest safe integer), a
  // fraction, a boolean as version, and four applications with a repeat. One fault is enough to
  // refuse the reply.
  for (const json& bad : {json{{"version", 1},
                               {"meeting_notifications", true},
                               {"notification_disabled_apps", json::array()},
                               {"x", 1}},
                          preferencesReply(true, json::array(), -1),
                          json{{"version", 9007199254740992},
                               {"meeting_notifications", true},
                               {"notification_disabled_apps", json::array()}},
                          json{{"version", 1.5},
                               {"meeting_notifications", true},
                               {"notification_disabled_apps", json::array()}},
                          json{{"version", true},
                               {"meeting_notifications", true},
                               {"notification_disabled_apps", json::array()}},
                          preferencesReply(true, json::array({"MEET", "ZOOM", "TEAMS", "MEET"}))}) {
    ReminderHarness fixture;
    fixture.service.reply(bad);
    fixture.coordinator->start();
    fixture.executor.runUntilIdle();
    EXPECT_EQ(fixture.coordinator->snapshot()["message"],
              "通知設定を保存・取得できませんでした。設定を更新してください。")
        << bad.dump();
    EXPECT_FALSE(fixture.coordinator->enabled());
  }
}

TEST_F(CalendarReminderCoordinatorTest, BlockedTicksDoNotMakeTheFirstPreferencesReplyStale) {
  // Ticks keep coming every second while reminders are still off and the
  // machine is locked; the first reply must still land.
  service.hold();
  coordinator->start();
  executor.runUntilIdle();
  for (int i = 0; i < 3; ++i) {
    advance(1s);
    tick(false);
  }
  service.release(preferencesReply());
  executor.runUntilIdle();
  EXPECT_TRUE(coordinator->enabled());
  EXPECT_EQ(coordinator->snapshot()["loading"], false);

  // A reply that arrives after the session moved on changes nothing, but
  // does not block later requests either.
  service.hold();
  coordinator->start();
  executor.runUntilIdle();
  // Changed while the request is held, so the reply arrives for a session that is no longer
  // current and "enabled" keeps its old value.
  current = false;
  service.release(preferencesReply(false));
  executor.runUntilIdle();
  EXPECT_TRUE(coordinator->enabled());
  current = true;
  service.reply(preferencesReply(false));
  coordinator->start();
  executor.runUntilIdle();
  EXPECT_FALSE(coordinator->enabled());
}

// The publisher takes the revision for the snapshot: no two moments may show
// one revision with two snapshots, through reads, saves, a refused reply and
// the close, and a later coordinator never reuses an earlier one's revision.
TEST_F(CalendarReminderCoordinatorTest, EachSnapshotHasARevisionOfItsOwn) {
  std::vector<std::pair<std::uint64_t, json>> seen;
  const auto sample = [&] { seen.emplace_back(coordinator->revision(), coordinator->snapshot()); };
  // Sampling on each signal also catches the loading states between the calls. It replaces the
  // harness's counter.
  coordinator->onChange = sample;
  sample();
  service.hold();
  coordinator->start();
  executor.runUntilIdle();
  sample();
  service.release(preferencesReply(true, json::array({"ZOOM"}), 3));
  executor.runUntilIdle();
  sample();
  service.reply(preferencesReply(false, json::array({"MEET"}), 4));
  coordinator->set(false, {"MEET"});
  executor.runUntilIdle();
  sample();
  // A negative version is refused, which adds the state with an error message.
  service.reply(preferencesReply(true, json::array(), -1));
  coordinator->set(true, {});
  executor.runUntilIdle();
  sample();
  const std::uint64_t settled = coordinator->revision();
  advance(1s);
  tick(false);
  EXPECT_EQ(coordinator->revision(), settled) << "nothing changed, nothing to send";
  coordinator->close();
  sample();

  std::set<std::string> shown;
  for (const auto& [revision, snapshot] : seen) shown.insert(snapshot.dump());
  ASSERT_GE(shown.size(), 6u) << "the snapshot went through too few states to tell anything";
  // Closing restores the first snapshot under a new revision. One snapshot with two revisions is
  // fine; one revision with two snapshots is not.
  for (std::size_t i = 0; i < seen.size(); ++i)
    for (std::size_t j = i + 1; j < seen.size(); ++j)
      if (seen[i].first == seen[j].first)
        EXPECT_EQ(seen[i].second, seen[j].second) << "revision " << seen[i].first;

  ReminderHarness later;
  EXPECT_GT(later.coordinator->revision(), coordinator->revision());
}

TEST_F(CalendarReminderCoordinatorTest, CloseWithdrawsAndIgnoresLateReplies) {
  enable();
  calendar["events"] = json::array({event(kMeetingEvent, 50s)});
  service.hold();
  tick();
  // One held request shows that the validation had begun before the close.
  ASSERT_EQ(service.heldCount(), 1u);
  coordinator->close();
  // The late reply would lead on to the events request if it were still heeded.
  service.release(calendarsReply(1s));
  executor.runUntilIdle();
  EXPECT_TRUE(presented.empty());
  EXPECT_EQ(coordinator->snapshot(), CalendarReminderCoordinator::empty());
}

}  // namespace
}  // namespace norvale
