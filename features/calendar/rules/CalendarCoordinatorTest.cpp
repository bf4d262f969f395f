/*
 * Drives a CalendarCoordinator through connecting, syncing, joining and failing without a network
 * or real waiting. A test queues replies in the scripted service in the order the requests will
 * need them, calls the coordinator and runs the manual executor until idle. It then reads the
 * snapshot, the recorded requests and what the callbacks stored. Wall time comes from the executor
 * and monotonic time from a plain counter, so a test can move the two together or apart. A load is
 * a chain of requests in a set order, so many checks rest on request indexes and counts: a
 * connected start takes five.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/crypto/UUID.h"
#include "features/account/access/ScriptedCallForTesting.h"
#include "features/calendar/rules/CalendarCoordinator.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The ids are lower-case UUIDs, and letter case counts: tests below send kGoogle and kEvent in
// upper case and expect a refusal. kGoogle and kSecond, like the two calendar ids, differ in their
// last character alone.
constexpr char kWorkspace[] = "5b6c7d8e-0000-4000-8000-000000000001";
constexpr char kGoogle[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr char kSecond[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3302";
constexpr char kEvent[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kMeeting[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char kCalendarA[] = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr char kCalendarB[] = "16fd2706-8baf-433b-82eb-8c7fada847db";
constexpr char kFlow[] = "9a0c0305-4f89-41d3-9a0c-0305e82c3399";
constexpr char kAuthorizationPage[] = "https://accounts.google.com/o/oauth2/v2/auth?state=s";

// Wraps the failure in an exception_ptr, the form in which service.fail() takes it. A null code
// becomes an empty optional, so refusal(404) carries a status and no code, which is different from
// an empty code.
std::exception_ptr refusal(std::int64_t status, const char* code = nullptr) {
  return std::make_exception_ptr(
      HTTPFailure(status, code ? std::optional<std::string>(code) : std::nullopt));
}

// The default version is 3 here but 4 in the sync and calendars replies. The gap lets a test see
// which reply an expected_version was taken from: a sync must send the 3 from the list, while a
// disconnect or a calendar selection after the load must send 4.
json connector(const char* id, const char* status = "CONNECTED", int version = 3) {
  return {{"id", id},
          {"provider", "GOOGLE_CALENDAR"},
          {"status", status},
          {"account_label", "taro@example.jp"},
          {"version", version}};
}

json connectors(json items) {
  return {{"items", std::move(items)}};
}

// Only kCalendarA starts out selected, and these two ids are the ones select() may be given after
// the load. The sync time is a json parameter so that a refresh can change it and nothing else.
json calendarsReply(const char* id = kGoogle, int version = 4,
                    json synced = "2026-12-18T01:00:00Z") {
  return {{"connector_id", id},
          {"version", version},
          {"last_synced_at", std::move(synced)},
          {"items", json::array({{{"id", kCalendarA}, {"name", "仕事"}, {"selected", true}},
                                 {{"id", kCalendarB}, {"name", "家族"}, {"selected", false}}})}};
}

json syncReply(const char* id = kGoogle, int version = 4) {
  return {{"connector_id", id},
          {"version", version},
          {"synced_at", "2026-12-18T01:00:00Z"},
          {"event_count", 1}};
}

// Starts an hour after the executor's wall clock, whatever that is.
json eventsReply(const std::string& start, const std::string& end, const char* id = kGoogle) {
  // The connector_id must match the connection being loaded: an event naming another one makes the
  // reply fail, as the equal-reply test shows with kSecond. The null next_cursor goes with a load
  // that asks for events once.
  return {{"next_cursor", nullptr},
          {"items", json::array({{{"id", kEvent},
                                  {"connector_id", id},
                                  {"title", "定例"},
                                  {"calendar_name", "仕事"},
                                  {"all_day", false},
                                  {"timezone", "Asia/Tokyo"},
                                  {"cancelled", false},
                                  {"start_at", start},
                                  {"end_at", end},
                                  {"meeting_id", nullptr},
                                  {"meeting_url", "https://zoom.us/j/1"},
                                  {"participant_count", 3}}})}};
}

// Writes a wall time as UTC text with whole seconds, the form used both in scripted replies and in
// the expected from and to of the events query.
std::string text(CalendarWire::Date date) {
  // floor rounds towards earlier times even before 1970, where a plain cast would round towards
  // it: half a second before the epoch becomes 23:59:59 of the day before. Taking the day off the
  // floored seconds therefore leaves a time of day that is never negative.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(date);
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

// One coordinator over a scripted service, virtual time and a test monotonic
// clock; tables build one per case.
struct CalendarHarness {
  // Built in the body, once the members exist, because the callbacks reach them through this. That
  // pointer is also why a harness must stay where it was built: a copied or moved one would leave
  // the callbacks with the old object.
  CalendarHarness() {
    coordinator = std::make_unique<CalendarCoordinator>(
        executor, kWorkspace,
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, CalendarCoordinator::QueryItems query) {
          // Stored on each call, before the request itself is recorded, so queries.at(i) belongs
          // to service.requests.at(i). Dropping this for some calls would shift the indexes the
          // start test relies on.
          queries.push_back(std::move(query));
          return service.call(std::move(path), std::move(method), std::move(body), std::move(key));
        },
        [this](const std::string& url) {
          opened.push_back(url);
          return browserWorks;
        },
        CalendarCoordinator::Clocks{.wallNow = [this] { return wall(); },
                                    .monotonicNow = [this] { return monotonic; }});
    coordinator->onChange = [this] { ++changes; };
    coordinator->onOpenMeeting = [this](const std::string& id) { meetings.push_back(id); };
  }

  CalendarWire::Date wall() const {
    return CalendarWire::Date(std::chrono::duration_cast<std::chrono::microseconds>(
        executor.clock().now(ClockKind::wall)));
  }

  void advance(std::chrono::seconds duration) {
    // The counter moves before the executor does, because executor.advance() also runs work that
    // falls due, such as an authorization poll, and that work must read the new monotonic time.
    // Calling executor.advance() directly moves the wall clock alone, which the clock failure test
    // makes use of.
    monotonic += static_cast<std::uint64_t>(std::chrono::nanoseconds(duration).count());
    executor.advance(duration);
  }

  // The replies of a connected load: connectors, sync, calendars, events.
  void queueLoad(bool sync = true, json syncAnswer = syncReply()) {
    service.reply(connectors(json::array({connector(kGoogle)})));
    // Replies are handed out in the order they were queued. With sync false the sync answer has to
    // be left out, or the calendars request would receive it and each later reply would be off by
    // one.
    if (sync) service.reply(std::move(syncAnswer));
    service.reply(calendarsReply());
    // The times are fixed when the reply is queued, not when it is read, so advancing the clock in
    // between brings the event closer.
    service.reply(eventsReply(text(wall() + 1h), text(wall() + 2h)));
  }

  void startConnected() {
    service.reply({{"status", "CONNECTED"}, {"connector_id", kGoogle}});
    queueLoad();
    coordinator->start();
    executor.runUntilIdle();
    // An ASSERT leaves only this function, not the test that called it. After a failed start the
    // test body runs on, so the dumped snapshot in the first failure is the one to read.
    ASSERT_EQ(coordinator->snapshot()["status"], "CONNECTED") << coordinator->snapshot().dump();
  }

  // Lists the requests from an index on as "METHOD path", so an index into the result is relative:
  // paths(5).at(2) is request 7.
  std::vector<std::string> paths(std::size_t from = 0) const {
    std::vector<std::string> result;
    for (std::size_t i = from; i < service.requests.size(); ++i)
      result.push_back(service.requests.at(i).method + " " + service.requests.at(i).path);
    return result;
  }

  std::optional<std::string> menu() { return coordinator->menuText(wall(), "UTC"); }

  // The order of these members matters. The coordinator comes last and so is destroyed first,
  // while the executor, the service and the vectors its callbacks use still exist.
  ManualExecutor executor;
  ScriptedCallForTesting service;
  std::vector<CalendarCoordinator::QueryItems> queries;
  std::vector<std::string> opened;
  std::vector<std::string> meetings;
  bool browserWorks = true;
  std::uint64_t monotonic = 1'000'000'000;
  int changes = 0;
  std::unique_ptr<CalendarCoordinator> coordinator;
};

// Inheriting the harness lets test bodies name its members directly, and each TEST_F gets a new
// object with an empty script. Tables build a plain CalendarHarness per case instead, so that one
// case's connection, clock and request count don't reach the next.
class CalendarCoordinatorTest : public ::testing::Test, public CalendarHarness {};

// Follows the five requests of a connected start. The POST that auto-connects carries a key in
// canonical UUID form, the GETs carry none, and the sync repeats version 3 from the connector
// list.
TEST_F(CalendarCoordinatorTest, StartConnectsSyncsAndLoadsOnce) {
  startConnected();
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"POST /v1/calendar/auto-connect", "GET /v1/connectors",
                                      "POST /v1/connectors/" + std::string(kGoogle) + "/sync",
                                      "GET /v1/connectors/" + std::string(kGoogle) + "/calendars",
                                      "GET /v1/calendar/events"}));
  EXPECT_EQ(service.requests.at(0).body, (json{{"workspace_id", kWorkspace}}));
  EXPECT_TRUE(crypto::UUID::isCanonical(*service.requests.at(0).key));
  EXPECT_EQ(service.requests.at(2).body, (json{{"expected_version", 3}}));
  EXPECT_FALSE(service.requests.at(1).key || service.requests.at(3).key ||
               service.requests.at(4).key);
  EXPECT_EQ(queries.at(1), (CalendarCoordinator::QueryItems{{"workspace_id", kWorkspace}}));
  // The events window runs from 30 days back (720 hours) to 90 days ahead (2160 hours). The wall
  // clock has not moved since the load, so computing the limits afterwards gives the same text.
  const CalendarCoordinator::QueryItems window = {{"workspace_id", kWorkspace},
                                                  {"connector_id", kGoogle},
                                                  {"from", text(wall() - 720h)},
                                                  {"to", text(wall() + 2160h)}};
  EXPECT_EQ(queries.at(4), window);

  const json& snapshot = coordinator->snapshot();
  EXPECT_FALSE(snapshot.contains("reminders"));
  EXPECT_EQ(snapshot["loading"], false);
  EXPECT_EQ(snapshot["selectedConnectionID"], kGoogle);
  EXPECT_EQ(
      snapshot["connections"],
      json::array({{{"id", kGoogle}, {"label", "taro@example.jp"}, {"status", "CONNECTED"}}}));
  EXPECT_EQ(snapshot["events"].size(), 1u);
  EXPECT_EQ(snapshot["lastSyncedAt"], "2026-12-18T01:00:00Z");
  EXPECT_TRUE(menu());

  // A second start must send nothing, so the count stays at five.
  coordinator->start();
  executor.runUntilIdle();
  EXPECT_EQ(service.requests.size(), 5u);
}

// The load still runs after CONSENT_REQUIRED, but without a sync: one auto-connect and three reads
// make four requests. The events it fetched must not show, and 120 seconds later a background
// refresh, which would be due by then if connected, leaves the count at four.
TEST_F(CalendarCoordinatorTest, ConsentRequiredOverridesWhatTheLoadShowed) {
  service.reply({{"status", "CONSENT_REQUIRED"}, {"connector_id", nullptr}});
  queueLoad(false);
  coordinator->start();
  executor.runUntilIdle();
  const json& snapshot = coordinator->snapshot();
  EXPECT_EQ(snapshot["status"], "CONSENT_REQUIRED");
  EXPECT_EQ(snapshot["events"], json::array());
  EXPECT_EQ(snapshot["message"],
            "Google で一度許可すると、次回から同じアカウントの予定が自動で同期されます。");
  EXPECT_EQ(paths(1),
            (std::vector<std::string>{"GET /v1/connectors",
                                      "GET /v1/connectors/" + std::string(kGoogle) + "/calendars",
                                      "GET /v1/calendar/events"}));
  advance(120s);
  coordinator->refreshIfNeeded();
  executor.runUntilIdle();
  EXPECT_EQ(service.requests.size(), 4u);
}

// Each reply breaks one rule: CONNECTED without a connector id, a status this call does not
// accept, an extra key, and an id in upper case. The reply is refused before the load begins,
// which is why one request is all that was sent, and loading must still end.
TEST_F(CalendarCoordinatorTest, AutoConnectRepliesOffShapeShowTheGeneralMessage) {
  for (const json& reply :
       {json{{"status", "CONNECTED"}, {"connector_id", nullptr}},
        json{{"status", "PENDING"}, {"connector_id", nullptr}},
        json{{"status", "DISCONNECTED"}, {"connector_id", nullptr}, {"x", 1}},
        json{{"status", "CONNECTED"}, {"connector_id", "3F2504E0-4F89-41D3-9A0C-0305E82C3301"}}}) {
    ScriptedCallForTesting fresh;
    CalendarCoordinator coordinator(
        executor, kWorkspace,
        [&](std::string path, std::string method, std::optional<json> body,
            std::optional<std::string> key, CalendarCoordinator::QueryItems) {
          return fresh.call(std::move(path), std::move(method), std::move(body), std::move(key));
        },
        [](const std::string&) { return true; }, {});
    fresh.reply(reply);
    coordinator.start();
    executor.runUntilIdle();
    EXPECT_EQ(fresh.requests.size(), 1u) << reply.dump();
    EXPECT_EQ(coordinator.snapshot()["message"],
              "カレンダーを更新できませんでした。接続を確認してやり直してください。")
        << reply.dump();
    EXPECT_EQ(coordinator.snapshot()["loading"], false);
  }
}

TEST_F(CalendarCoordinatorTest, ChoosesTheShownThenTheConnectedConnector) {
  service.reply({{"status", "DISCONNECTED"}, {"connector_id", nullptr}});
  // This entry has a provider and a status the calendar does not use. It must be skipped rather
  // than fail the list, so two of the three entries count as connections. The connected one is
  // chosen although it stands last.
  json other = connector(kSecond);
  other["provider"] = "SLACK";
  other["status"] = "WHATEVER";
  service.reply(
      connectors(json::array({other, connector(kSecond, "REAUTH_REQUIRED"), connector(kGoogle)})));
  service.reply(calendarsReply());
  service.reply(eventsReply(text(wall() + 1h), text(wall() + 2h)));
  coordinator->start();
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->snapshot()["selectedConnectionID"], kGoogle);
  EXPECT_EQ(coordinator->snapshot()["connections"].size(), 2u);

  // Once chosen, a connection stays chosen even when it needs reconnecting.
  coordinator->selectConnection(kSecond);
  EXPECT_EQ(coordinator->snapshot()["status"], "RECONNECT_REQUIRED");
  // The reply can be queued after selectConnection() because the request goes out when the
  // executor runs. The status above already changed at once, from the list loaded earlier. One
  // reply is enough: a connector that needs reauthorization ends the load after the list.
  service.reply(
      connectors(json::array({connector(kSecond, "REAUTH_REQUIRED"), connector(kGoogle)})));
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->snapshot()["selectedConnectionID"], kSecond);
  EXPECT_EQ(coordinator->snapshot()["status"], "RECONNECT_REQUIRED");
  EXPECT_EQ(coordinator->snapshot()["message"],
            "カレンダーの読み取り権限を確認して再接続してください。");
  EXPECT_EQ(coordinator->snapshot()["connections"].size(), 2u);

  // Only revoked Google connectors: nothing to show.
  coordinator->refresh(false);
  service.reply(connectors(json::array({connector(kSecond, "REVOKED")})));
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->snapshot()["status"], "DISCONNECTED");
  EXPECT_EQ(coordinator->snapshot()["connections"], json::array());
  EXPECT_EQ(coordinator->snapshot()["loading"], false);

  // A label of 501 scalars fails the whole list.
  json longLabel = connector(kGoogle);
  longLabel["account_label"] = std::string(501, 'a');
  coordinator->refresh(false);
  service.reply(connectors(json::array({longLabel})));
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->snapshot()["message"],
            "カレンダーを更新できませんでした。接続を確認してやり直してください。");
}

// Makes the sync of a second load fail and checks what survives. 401, 403 and 404 drop both events
// and connection, 409 drops the events alone, and the other failures keep the events already
// shown. The code CALENDAR_REAUTH_REQUIRED decides the status even though a bare 400 has no row of
// its own.
TEST_F(CalendarCoordinatorTest, FailuresMapToStatusAndMessage) {
  struct Case {
    std::exception_ptr error;
    const char* status;
    const char* message;
    std::size_t events;
    bool connectorKept;
  };
  const char* general = "カレンダーを更新できませんでした。接続を確認してやり直してください。";
  const std::vector<Case> cases = {
      {refusal(401), "UNAVAILABLE", general, 0, false},
      {refusal(403), "UNAVAILABLE", general, 0, false},
      {refusal(404), "UNAVAILABLE", general, 0, false},
      {refusal(409), "CONNECTED", "同期状態が更新されました。もう一度更新してください。", 0, true},
      {refusal(503), "CONNECTED", "カレンダー連携の接続設定を確認してください。", 1, true},
      {refusal(500), "CONNECTED", general, 1, true},
      {refusal(400, "CALENDAR_REAUTH_REQUIRED"), "RECONNECT_REQUIRED", general, 1, true},
      {std::make_exception_ptr(std::runtime_error("transport")), "CONNECTED", general, 1, true},
  };
  for (const Case& each : cases) {
    CalendarHarness fixture;
    fixture.startConnected();
    // 61 seconds is enough for the next sync to be due but too little for the menu text to run
    // out, which takes 120. When menu() is empty below, the failure removed it and not its age.
    fixture.advance(61s);
    fixture.service.reply(connectors(json::array({connector(kGoogle)})));
    fixture.service.fail(each.error);
    fixture.coordinator->refreshIfNeeded();
    fixture.executor.runUntilIdle();
    const json& snapshot = fixture.coordinator->snapshot();
    EXPECT_EQ(snapshot["status"], each.status) << each.status << each.message;
    EXPECT_EQ(snapshot["message"], each.message);
    EXPECT_EQ(snapshot["events"].size(), each.events) << each.message;
    EXPECT_EQ(snapshot["loading"], false);
    EXPECT_FALSE(fixture.menu());
    // Five requests for the start and two for the failed refresh, its connector list and its sync,
    // make seven. The count must stay there once the connection is lost. The reminders key, absent
    // while connected, also appears in this state.
    if (!each.connectorKept) {
      EXPECT_TRUE(snapshot.contains("reminders"));
      // Not connected: no background refresh, a manual one loads afresh.
      fixture.advance(120s);
      fixture.coordinator->refreshIfNeeded();
      fixture.executor.runUntilIdle();
      EXPECT_EQ(fixture.service.requests.size(), 7u);
    }
  }
}

// A publication takes the revision for the snapshot: no two moments may show
// one revision with two snapshots, through loads, failures and a quiet
// spell, and a later coordinator never reuses an earlier one's revision.
TEST_F(CalendarCoordinatorTest, EachSnapshotHasARevisionOfItsOwn) {
  std::vector<std::pair<std::uint64_t, json>> seen;
  // Copies the revision and the snapshot together. Sampling inside onChange catches the moments in
  // the middle of a load, which a look after runUntilIdle() would miss.
  const auto sample = [&] { seen.emplace_back(coordinator->revision(), coordinator->snapshot()); };
  coordinator->onChange = [&] {
    ++changes;
    sample();
  };
  sample();
  startConnected();
  advance(61s);
  service.reply(connectors(json::array({connector(kGoogle)})));
  service.fail(refusal(503));
  coordinator->refreshIfNeeded();
  executor.runUntilIdle();
  advance(61s);
  service.reply(connectors(json::array({connector(kGoogle)})));
  service.fail(refusal(401));
  coordinator->refreshIfNeeded();
  executor.runUntilIdle();
  sample();
  const std::uint64_t settled = coordinator->revision();
  advance(10s);
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->revision(), settled) << "nothing changed, nothing to send";

  // Guards the loop below, which would pass without comparing anything if few samples were taken.
  // Two come from the direct calls, so at least five have to come from onChange.
  ASSERT_GT(seen.size(), 6u);
  // Compares every pair and not just neighbours, so a revision that came back much later would be
  // caught too. Two revisions with equal snapshots are allowed; one revision with two different
  // snapshots is not.
  for (std::size_t i = 0; i < seen.size(); ++i)
    for (std::size_t j = i + 1; j < seen.size(); ++j)
      if (seen[i].first == seen[j].first)
        EXPECT_EQ(seen[i].second, seen[j].second) << "revision " << seen[i].first;
  EXPECT_NE(seen.front().second, seen.back().second);

  // This coordinator is new and has loaded nothing, yet its revision must be higher. A counter
  // that began again for each object would fail here.
  CalendarHarness later;
  EXPECT_GT(later.coordinator->revision(), settled);
}

// The limit is 60 seconds and includes it: at 59 nothing is sent, and one second later the refresh
// goes out. Request 0 of that refresh is the connector list, so the sync is at index 1.
TEST_F(CalendarCoordinatorTest, SyncsAboutEveryMinuteAndStopsWhenTheClockFails) {
  startConnected();
  const std::size_t afterStart = service.requests.size();
  advance(59s);
  coordinator->refreshIfNeeded();
  executor.runUntilIdle();
  EXPECT_EQ(service.requests.size(), afterStart);
  advance(1s);
  queueLoad();
  coordinator->refreshIfNeeded();
  executor.runUntilIdle();
  EXPECT_EQ(paths(afterStart).at(1), "POST /v1/connectors/" + std::string(kGoogle) + "/sync");
  EXPECT_TRUE(menu());

  // Backwards: nothing sent, and the menu text goes.
  const std::size_t before = service.requests.size();
  // Moves the wall clock 70 seconds on while the monotonic reading drops by one nanosecond. By
  // wall time a sync would be due, so sending nothing shows that the monotonic clock decides.
  executor.advance(70s);
  monotonic -= 1;
  coordinator->refreshIfNeeded();
  executor.runUntilIdle();
  EXPECT_EQ(service.requests.size(), before);
  EXPECT_FALSE(menu());
  monotonic = UINT64_MAX;
  coordinator->refreshIfNeeded();
  EXPECT_EQ(service.requests.size(), before);
}

// The text depends on a receipt from a sync that the following calendars reply confirmed. It lasts
// less than 120 seconds: present at 119, gone at 120.
TEST_F(CalendarCoordinatorTest, MenuTextNeedsAFreshConfirmedSync) {
  startConnected();
  EXPECT_TRUE(menu());
  advance(119s);
  EXPECT_TRUE(menu());
  advance(1s);
  EXPECT_FALSE(menu());

  // A load without sync records no receipt.
  queueLoad(false);
  coordinator->refresh(false);
  executor.runUntilIdle();
  EXPECT_FALSE(menu());

  // A sync whose version differs from the calendars' shows events, no text.
  queueLoad(true, syncReply(kGoogle, 5));
  // The sync answers with version 5 and the calendars with 4, so the two do not describe the same
  // state. The events are still usable, but no receipt is recorded for the menu.
  coordinator->refresh(true);
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->snapshot()["events"].size(), 1u);
  EXPECT_FALSE(menu());

  queueLoad();
  coordinator->refresh(true);
  EXPECT_FALSE(menu());  // loading
  executor.runUntilIdle();
  EXPECT_TRUE(menu());
  coordinator->invalidateMenuReceipt();
  EXPECT_FALSE(menu());
}

// Holds the connector list open so that the coordinator stays busy. The three calls made meanwhile
// are dropped and not saved for later: the count stays at two.
TEST_F(CalendarCoordinatorTest, OneOperationAtATimeAndNothingAfterClose) {
  service.reply({{"status", "CONNECTED"}, {"connector_id", kGoogle}});
  service.hold();
  coordinator->start();
  executor.runUntilIdle();
  ASSERT_EQ(service.heldCount(), 1u);
  EXPECT_EQ(coordinator->snapshot()["loading"], true);
  coordinator->refresh(true);
  coordinator->connect(CalendarCoordinator::Account::other);
  coordinator->openEvent(kEvent);
  executor.runUntilIdle();
  EXPECT_EQ(service.requests.size(), 2u);

  coordinator->close();
  // Read after close(), so a change reported by close() itself is not counted. The late reply must
  // then neither publish anything nor carry the load on to a sync.
  const int changesAtClose = changes;
  service.release(connectors(json::array({connector(kGoogle)})));
  executor.runUntilIdle();
  EXPECT_EQ(changes, changesAtClose);
  EXPECT_EQ(coordinator->snapshot(), CalendarCoordinator::empty());
  EXPECT_EQ(service.requests.size(), 2u);
  coordinator->refresh(true);
  executor.runUntilIdle();
  EXPECT_EQ(service.requests.size(), 2u);
}

TEST_F(CalendarCoordinatorTest, ConnectWaitsForTheBrowserAndLoadsTheNewConnector) {
  // NOT_APPLICABLE has to be remembered until connect(): it is what turns a request for the
  // signed-in account into account_mode OTHER below. Without it the mode is SIGNED_IN, as the
  // deadline test shows.
  service.reply({{"status", "NOT_APPLICABLE"}, {"connector_id", nullptr}});
  service.reply(connectors(json::array()));
  coordinator->start();
  executor.runUntilIdle();

  service.reply({{"flow_id", kFlow},
                 {"authorization_url", kAuthorizationPage},
                 {"expires_at", text(wall() + 1h)}});
  service.reply({{"flow_id", kFlow}, {"state", "PENDING"}});
  service.reply({{"flow_id", kFlow}, {"state", "PENDING"}});
  service.reply({{"flow_id", kFlow}, {"state", "CONNECTED"}, {"connector_id", kGoogle}});
  coordinator->connect(CalendarCoordinator::Account::signedIn);
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->snapshot()["status"], "CONNECTING");
  EXPECT_EQ(opened, std::vector<std::string>{kAuthorizationPage});
  // The account said it is not the Google one: the other account mode.
  EXPECT_EQ(service.requests.at(2).body, (json{{"workspace_id", kWorkspace},
                                               {"provider", "GOOGLE_CALENDAR"},
                                               {"return_screen", "CALENDAR"},
                                               {"account_mode", "OTHER"}}));
  coordinator->reopenAuthorization();
  EXPECT_EQ(opened.size(), 2u);

  queueLoad();
  // The first poll comes two seconds after the browser opens, so the two PENDING answers and the
  // CONNECTED one take three steps. They are requests 3 to 5; the load follows with its list at 6
  // and its sync at 7.
  for (int i = 0; i < 3; ++i) advance(2s);
  EXPECT_EQ(coordinator->snapshot()["status"], "CONNECTED");
  EXPECT_EQ(paths(3).at(0), "GET /v1/connectors/authorizations/" + std::string(kFlow));
  EXPECT_EQ(paths(5).at(2), "POST /v1/connectors/" + std::string(kGoogle) + "/sync");
}

TEST_F(CalendarCoordinatorTest, AuthorizationDeadlineIsTheEarlierOfTenMinutesAndExpiry) {
  struct Case {
    std::chrono::seconds expiresIn;
    int polls;
  };
  // Polls every 2 s and never at or after the deadline.
  for (const Case& each : {Case{3600s, 299}, Case{60s, 29}}) {
    CalendarHarness fixture;
    fixture.service.reply({{"flow_id", kFlow},
                           {"authorization_url", kAuthorizationPage},
                           {"expires_at", text(fixture.wall() + each.expiresIn)}});
    // 400 answers are more than either case can use, so the deadline ends the polling and not an
    // empty script. Likewise the 400 steps below cover 800 seconds, beyond the ten-minute limit.
    for (int i = 0; i < 400; ++i) fixture.service.reply({{"flow_id", kFlow}, {"state", "PENDING"}});
    fixture.coordinator->connect(CalendarCoordinator::Account::signedIn);
    fixture.executor.runUntilIdle();
    EXPECT_EQ(fixture.service.requests.at(0).body->at("account_mode"), "SIGNED_IN");
    for (int i = 0; i < 400; ++i) fixture.advance(2s);
    // One request started the flow and the rest are polls. With an hour until expiry the limit is
    // 600 seconds, and polls at 2, 4 and so on up to 598 make 299. With 60 seconds the last is at
    // 58, which makes 29.
    EXPECT_EQ(static_cast<int>(fixture.service.requests.size()) - 1, each.polls)
        << each.expiresIn.count();
    EXPECT_EQ(fixture.coordinator->snapshot()["status"], "DISCONNECTED");
    EXPECT_EQ(fixture.coordinator->snapshot()["message"],
              "カレンダーを更新できませんでした。接続を確認してやり直してください。");
    // After the flow, reopening does nothing.
    fixture.coordinator->reopenAuthorization();
    EXPECT_EQ(fixture.opened.size(), 1u);
  }

  // A flow that had already expired when its reply arrived must end before the browser is opened,
  // not at the first poll.
  CalendarHarness expired;
  expired.service.reply({{"flow_id", kFlow},
                         {"authorization_url", kAuthorizationPage},
                         {"expires_at", text(expired.wall() - 1s)}});
  expired.coordinator->connect(CalendarCoordinator::Account::other);
  expired.executor.runUntilIdle();
  EXPECT_EQ(expired.coordinator->snapshot()["status"], "DISCONNECTED");
  EXPECT_TRUE(expired.opened.empty());
}

TEST_F(CalendarCoordinatorTest, DisconnectPreemptsAWaitingConnectFlow) {
  startConnected();
  service.reply({{"flow_id", kFlow},
                 {"authorization_url", kAuthorizationPage},
                 {"expires_at", text(wall() + 1h)}});
  // Queued after the flow's reply, so it is the first poll, two seconds later, that is held. The
  // replies added below then go to the disconnect and the reload, and the poll can be answered
  // last.
  service.hold();
  coordinator->connect(CalendarCoordinator::Account::other);
  executor.runUntilIdle();
  advance(2s);
  ASSERT_EQ(service.heldCount(), 1u);

  service.reply(json::object());  // the disconnect's reply is not read
  service.reply(connectors(json::array()));
  coordinator->disconnect();
  EXPECT_EQ(coordinator->snapshot()["status"], "RECONNECT_REQUIRED");
  coordinator->reopenAuthorization();
  EXPECT_EQ(opened.size(), 1u);
  executor.runUntilIdle();
  // The reload's connector list is the last request, so the disconnect is the one before it. Its
  // expected version is the 4 learned during the load, not the 3 of the first list.
  const auto& disconnectRequest = service.requests[service.requests.size() - 2];
  EXPECT_EQ(disconnectRequest.path, "/v1/connectors/" + std::string(kGoogle) + "/disconnect");
  EXPECT_EQ(disconnectRequest.body, (json{{"expected_version", 4}}));
  EXPECT_EQ(coordinator->snapshot()["status"], "DISCONNECTED");

  // The old poll's answer changes nothing.
  const std::size_t requests = service.requests.size();
  service.release({{"flow_id", kFlow}, {"state", "CONNECTED"}, {"connector_id", kGoogle}});
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->snapshot()["status"], "DISCONNECTED");
  EXPECT_EQ(service.requests.size(), requests);
}

TEST_F(CalendarCoordinatorTest, SelectingCalendarsChecksTheIdsFirst) {
  startConnected();
  const std::size_t before = service.requests.size();
  // None of these lists may reach the service: the first two repeat an id, and kEvent is a
  // well-formed id but not one of the loaded calendars. An empty list is different, and further
  // down it is sent as a valid choice of no calendars.
  std::vector<std::string> eleven(11, kCalendarA);
  coordinator->select(eleven);
  coordinator->select({kCalendarA, kCalendarA});
  coordinator->select({kEvent});
  executor.runUntilIdle();
  EXPECT_EQ(service.requests.size(), before);

  service.reply(json::object());
  queueLoad();
  coordinator->select({kCalendarB});
  executor.runUntilIdle();
  EXPECT_EQ(service.requests.at(before).method, "PATCH");
  EXPECT_EQ(service.requests.at(before).body,
            (json{{"expected_version", 4}, {"calendar_ids", json::array({kCalendarB})}}));
  EXPECT_EQ(paths(before + 1).at(1), "POST /v1/connectors/" + std::string(kGoogle) + "/sync");

  service.reply(json::object());
  queueLoad();
  coordinator->select({});
  executor.runUntilIdle();
  // Each selection costs one PATCH and the four requests of a load with sync. The first PATCH is
  // at index before, so the second is at before + 5.
  EXPECT_EQ(service.requests[before + 5].body->at("calendar_ids"), json::array());
}

TEST_F(CalendarCoordinatorTest, TwoJoinsShareOneNoteKeyUntilTheConnectionChanges) {
  startConnected();
  const json joinReply = {
      {"event_id", kEvent}, {"connector_id", kGoogle}, {"meeting_url", "https://zoom.us/j/1"}};
  const json note = {{"id", kMeeting}, {"workspace_id", kWorkspace}, {"lifecycle", "ACTIVE"}};
  std::vector<std::string> links;
  const auto open = [&](const std::string& link) {
    links.push_back(link);
    return true;
  };
  const auto always = [] { return true; };
  // Each round asks for the join link, opens it and then asks for the note. After the five
  // requests of the start, the joins are 5 and 7 and the notes 6 and 8. The notes carry a key, and
  // it must be the same for both.
  for (int i = 0; i < 2; ++i) {
    service.reply(joinReply);
    service.reply(note);
    coordinator->joinEvent(kEvent, always, open);
    executor.runUntilIdle();
  }
  ASSERT_EQ(service.requests.size(), 9u);
  EXPECT_FALSE(service.requests.at(5).key);
  EXPECT_EQ(service.requests.at(5).body,
            (json{{"workspace_id", kWorkspace}, {"connector_id", kGoogle}}));
  EXPECT_EQ(service.requests.at(6).path, "/v1/calendar/events/" + std::string(kEvent) + "/meeting");
  EXPECT_EQ(service.requests.at(6).key, service.requests.at(8).key);
  EXPECT_EQ(links, (std::vector<std::string>{"https://zoom.us/j/1", "https://zoom.us/j/1"}));
  EXPECT_EQ(meetings, (std::vector<std::string>{kMeeting, kMeeting}));

  // Another connection: a new key.
  coordinator->selectConnection(kGoogle);
  // The id chosen again is the one already shown, and even that starts a load without sync and
  // gives up the old note key. openEvent() then asks for the note alone, so the last request is
  // the one to compare.
  queueLoad(false);
  executor.runUntilIdle();
  service.reply(note);
  coordinator->openEvent(kEvent);
  executor.runUntilIdle();
  EXPECT_NE(service.requests.back().key, service.requests.at(6).key);
  EXPECT_EQ(meetings.size(), 3u);
}

TEST_F(CalendarCoordinatorTest, JoinFailuresTable) {
  const json goodJoin = {
      {"event_id", kEvent}, {"connector_id", kGoogle}, {"meeting_url", "https://zoom.us/j/1"}};
  // One key too many is enough to refuse the join's reply, although the link in it is good.
  // Neither the browser nor the note is reached, hence a single request.
  json fourthKey = goodJoin;
  fourthKey["extra"] = 1;
  struct Case {
    json join;
    bool browserOpens;
    std::optional<std::exception_ptr> noteFailure;
    const char* status;
    const char* message;
    std::size_t requestsAfterStart;
  };
  const std::vector<Case> cases = {
      {fourthKey, true, std::nullopt, "CONNECTED",
       "カレンダーを更新できませんでした。接続を確認してやり直してください。", 1},
      {goodJoin, false, std::nullopt, "CONNECTED",
       "会議を開けませんでした。もう一度「参加」を押してください。", 1},
      {goodJoin, true, refusal(500), "CONNECTED",
       "会議は開きましたが、ノートを開けませんでした。「ノートを開く」から再試行してください。", 2},
      {goodJoin, true, refusal(404), "UNAVAILABLE",
       "カレンダーを更新できませんでした。接続を確認してやり直してください。", 2},
  };
  // The order is join, browser, note, and the request count shows how far each case came: 5 + 1
  // when it stopped before the note, 5 + 2 when the note was asked for. A 500 there gets a message
  // of its own because the meeting is already open, while a 404 still makes the calendar
  // unavailable.
  for (const Case& each : cases) {
    CalendarHarness fixture;
    fixture.startConnected();
    fixture.service.reply(each.join);
    if (each.noteFailure) fixture.service.fail(*each.noteFailure);
    fixture.coordinator->joinEvent(
        kEvent, [] { return true; }, [&](const std::string&) { return each.browserOpens; });
    fixture.executor.runUntilIdle();
    EXPECT_EQ(fixture.service.requests.size(), 5 + each.requestsAfterStart) << each.message;
    EXPECT_EQ(fixture.coordinator->snapshot()["status"], each.status) << each.message;
    EXPECT_EQ(fixture.coordinator->snapshot()["message"], each.message);
    EXPECT_TRUE(fixture.meetings.empty());
  }

  // Refused before anything is sent: ended, may not act, unknown event.
  CalendarHarness fixture;
  fixture.startConnected();
  fixture.coordinator->joinEvent(
      kEvent, [] { return false; }, [](const std::string&) { return true; });
  fixture.coordinator->joinEvent(
      kMeeting, [] { return true; }, [](const std::string&) { return true; });
  // The event ends two hours after the start, so three hours on it is over, though the snapshot
  // still lists it.
  fixture.advance(3h);
  fixture.coordinator->joinEvent(
      kEvent, [] { return true; }, [](const std::string&) { return true; });
  fixture.executor.runUntilIdle();
  EXPECT_EQ(fixture.service.requests.size(), 5u);

  // The user moved on while a reply was on its way: after the join's reply
  // no browser opens and no note is asked for; after the note's reply the
  // note does not open.
  for (const bool whileNoteRequested : {false, true}) {
    CalendarHarness moved;
    moved.startConnected();
    // Captured by reference, so setting it to false while a reply is held changes the answer the
    // next time the coordinator asks. The permission must be read again after each reply and not
    // just when the join begins.
    bool mayAct = true;
    std::vector<std::string> links;
    // Answering the join first lets the hold catch the note. Otherwise the hold catches the join
    // itself, which explains the counts below: seven requests and one link against six and none.
    // Giving up in this way is no failure, so the message stays empty.
    if (whileNoteRequested) moved.service.reply(goodJoin);
    moved.service.hold();
    moved.coordinator->joinEvent(
        kEvent, [&] { return mayAct; },
        [&](const std::string& link) {
          links.push_back(link);
          return true;
        });
    moved.executor.runUntilIdle();
    ASSERT_EQ(moved.service.heldCount(), 1u);
    mayAct = false;
    moved.service.release(
        whileNoteRequested
            ? json{{"id", kMeeting}, {"workspace_id", kWorkspace}, {"lifecycle", "ACTIVE"}}
            : goodJoin);
    moved.executor.runUntilIdle();
    EXPECT_EQ(links.size(), whileNoteRequested ? 1u : 0u) << whileNoteRequested;
    EXPECT_EQ(moved.service.requests.size(), whileNoteRequested ? 7u : 6u) << whileNoteRequested;
    EXPECT_TRUE(moved.meetings.empty()) << whileNoteRequested;
    EXPECT_EQ(moved.coordinator->snapshot()["message"], "") << whileNoteRequested;
  }
}

// The minute's refresh of a calendar that did not change: the records an
// equal reply made before are kept, but only while the list still holds
// them, and an unchanged load tells of itself once, at its end.
TEST_F(CalendarCoordinatorTest, AnEqualEventsReplyKeepsTheRecordsItMadeWhileTheyAreShown) {
  // Built before the clock moves, so it equals the events reply that startConnected() queues.
  // Building it again for each refresh would shift its times by 61 seconds and make every reply a
  // changed one.
  const json same = eventsReply(text(wall() + 1h), text(wall() + 2h));
  // Runs one background refresh and returns how many times onChange was called. An unchanged list
  // gives two, for loading and loaded; a list whose records are replaced gives three. The 61
  // seconds make the sync due, and passing no events makes that read fail with a 409.
  const auto refresh = [&](const char* synced, std::optional<json> events) {
    advance(61s);
    service.reply(connectors(json::array({connector(kGoogle)})));
    service.reply(syncReply());
    service.reply(calendarsReply(kGoogle, 4, synced));
    if (events)
      service.reply(*events);
    else
      service.fail(refusal(409));
    const int before = changes;
    coordinator->refreshIfNeeded();
    executor.runUntilIdle();
    return changes - before;
  };
  // Gives null for an empty list instead of reading a first element that is not there.
  const auto title = [&]() -> json {
    const json& events = coordinator->snapshot()["events"];
    return events.empty() ? json() : events[0]["title"];
  };
  startConnected();
  // Unchanged but for the sync time: loading, then loaded.
  EXPECT_EQ(refresh("2026-12-18T01:02:00Z", same), 2);
  EXPECT_EQ(coordinator->snapshot()["lastSyncedAt"], "2026-12-18T01:02:00Z");
  EXPECT_EQ(coordinator->snapshot()["loading"], false);
  EXPECT_EQ(title(), "定例");

  // A record adopted from a reminder's read is not what the reply made.
  json fresher = coordinator->snapshot()["events"].at(0);
  fresher["title"] = "定例（変更）";
  ASSERT_TRUE(coordinator->adoptReminderEvent(fresher, kGoogle));
  EXPECT_EQ(refresh("2026-12-18T01:03:00Z", same), 3);
  EXPECT_EQ(title(), "定例");

  // A refused read empties the list; the same reply then fills it again.
  refresh("2026-12-18T01:04:00Z", std::nullopt);
  ASSERT_EQ(coordinator->snapshot()["events"], json::array());
  EXPECT_EQ(refresh("2026-12-18T01:05:00Z", same), 3);
  EXPECT_EQ(title(), "定例");

  // A changed reply is checked and shown.
  json renamed = same;
  renamed["items"].at(0)["title"] = "定例（延期）";
  EXPECT_EQ(refresh("2026-12-18T01:06:00Z", renamed), 3);
  EXPECT_EQ(title(), "定例（延期）");
  json broken = renamed;
  // The event now names a connector other than the one loaded, so the whole reply is refused. The
  // records shown before stay, and the message tells of the failure.
  broken["items"].at(0)["connector_id"] = kSecond;
  refresh("2026-12-18T01:07:00Z", broken);
  EXPECT_EQ(title(), "定例（延期）");
  EXPECT_NE(coordinator->snapshot()["message"], "");
}

// A record is adopted only if both the connector and the event id match what is shown. The three
// refusals must leave no trace, so the menu text is checked after them; the adoption that succeeds
// changes the list and takes the menu text away.
TEST_F(CalendarCoordinatorTest, AdoptsAReminderEventOnlyForTheListedOne) {
  startConnected();
  json fresher = coordinator->snapshot()["events"].at(0);
  fresher["title"] = "定例（変更）";
  EXPECT_FALSE(coordinator->adoptReminderEvent(fresher, kSecond));
  json upper = fresher;
  upper["id"] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  EXPECT_FALSE(coordinator->adoptReminderEvent(upper, kGoogle));
  json unlisted = fresher;
  unlisted["id"] = kMeeting;
  EXPECT_FALSE(coordinator->adoptReminderEvent(unlisted, kGoogle));
  EXPECT_TRUE(menu());
  EXPECT_TRUE(coordinator->adoptReminderEvent(fresher, kGoogle));
  EXPECT_EQ(coordinator->snapshot()["events"].at(0)["title"], "定例（変更）");
  EXPECT_FALSE(menu());
}

}  // namespace
}  // namespace norvale
