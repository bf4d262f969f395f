/*
 * Drives the calendar coordinator and the summary notifications end to end against an HTTP service
 * double that runs on its own thread. Replies reach the client only while a test iterates loop_,
 * so a test acts, waits with a time limit, and then checks the snapshot, the values its callbacks
 * recorded and the requests the double logged. The calendar tests call makeCalendar() and then
 * start(); the notification tests leave calendar_ null and use client_ through a small host class.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/calendar/rules/CalendarCoordinator.h"
#include "features/calendar/rules/CalendarObservationClock.h"
#include "features/calendar/rules/SummaryNotificationCoordinator.h"
#include "features/calendar/rules/SummaryNotificationDelivery.h"
#include "features/session/client/APIClient.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/AllRoutes.h"
#include "service-double/CalendarRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SummaryRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* kCalendarUser = "3e0d4c2b-1a09-4f8e-9d7c-6b5a4f3e2d1c";
constexpr const char* kCalendarWorkspace = "c0ffee00-1234-4abc-9def-0123456789ab";

// The calendar and the summary notifications over a real client: libsoup on
// a private main context iterated by the test, against the service double
// on its own thread.
class CalendarIntegrationTest : public ::testing::Test {
 protected:
  CalendarIntegrationTest() {
    stores_ = servicedouble::installAllRoutes(double_.service());
    // Ties the token to the user in the double's accounts; the same "access" literal goes into the
    // client's parameters below, and the two must stay equal.
    stores_.accounts->addAccessToken("access", kCalendarUser);
    client_ = std::make_unique<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kCalendarUser,
                              .access = "access",
                              .refresh = "refresh",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_), nullptr, keychain_},
        executor_);
  }
  // The order matters: the calendar goes first because its request callback uses client_, then the
  // client closes, and the drain lets leftover loop work run while the executor and the stores
  // still exist. Tests that never made a calendar reset a null pointer, which does nothing.
  ~CalendarIntegrationTest() override {
    calendar_.reset();
    client_->close();
    loop_.drain(100);
  }

  // Every callback captures this, so the coordinator must not outlive the fixture. A test that
  // needs another service state sets it before start(), which triggers the first requests.
  void makeCalendar() {
    calendar_ = std::make_unique<CalendarCoordinator>(
        executor_, kCalendarWorkspace,
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, CalendarCoordinator::QueryItems query) {
          // Rebuilds the name and value pairs as the client's own query type and keeps their
          // order, which the first test checks in the raw query.
          NativeSessionClient::Query items;
          for (auto& [name, value] : query) items.push_back({std::move(name), std::move(value)});
          return client_->call(std::move(path), std::move(method), std::move(body), std::move(key),
                               std::move(items));
        },
        [this](const std::string& url) {
          // No browser starts: the URL is kept for the test to inspect and the callback reports
          // success.
          opened_.push_back(url);
          return true;
        },
        CalendarCoordinator::Clocks{});
    calendar_->onOpenMeeting = [this](const std::string& id) { meetings_.push_back(id); };
  }

  // Waits until the coordinator is neither running nor showing "loading", since one alone could be
  // seen between two steps. Needs makeCalendar() first; tests assert the result, so a timeout
  // fails at the waiting line.
  bool settle(std::chrono::milliseconds limit = 10s) {
    return loop_.iterateUntil(
        [this] { return !calendar_->running() && calendar_->snapshot()["loading"] == false; },
        limit);
  }

  // Finds needle anywhere in the path, so a short one such as "/join" matches whatever ids come
  // before it. The query string is held apart in rawQuery and is not searched. The result holds
  // copies in logged order, so a later request does not change it.
  std::vector<servicedouble::RecordedRequest> requestsTo(const std::string& needle) {
    std::vector<servicedouble::RecordedRequest> found;
    for (auto& request : double_.service().requests())
      if (request.path.find(needle) != std::string::npos) found.push_back(request);
    return found;
  }

  // Members are destroyed in reverse order: the double outlives the client, and loop_ must come
  // before executor_, which is built from its context.
  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores_;
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  std::shared_ptr<FakeGenericPasswordStore> keychain_ =
      std::make_shared<FakeGenericPasswordStore>();
  std::unique_ptr<APIClient> client_;
  std::unique_ptr<CalendarCoordinator> calendar_;
  // These two vectors are declared after calendar_ and so would be destroyed before it; the
  // explicit reset in the destructor ends the callbacks that push into them first.
  std::vector<std::string> opened_;
  std::vector<std::string> meetings_;
};

TEST_F(CalendarIntegrationTest, AutoConnectSyncsThenLoadsCalendarsAndEvents) {
  makeCalendar();
  calendar_->start();
  ASSERT_TRUE(settle());
  const json& snapshot = calendar_->snapshot();
  EXPECT_EQ(snapshot["status"], "CONNECTED") << snapshot.dump();
  EXPECT_EQ(snapshot["calendars"].size(), 2u);
  EXPECT_EQ(snapshot["events"].size(), 3u);
  EXPECT_TRUE(snapshot["lastSyncedAt"].is_string());
  // Only the presence of a text is checked, because its content depends on the time of the run.
  EXPECT_TRUE(
      calendar_->menuText(CalendarWire::Date(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())),
                          "Asia/Tokyo"));
  // Keeps just the calendar and connector requests, in logged order. Unrelated traffic cannot
  // upset the comparison, while a repeated, missing or reordered calendar request does.
  std::vector<std::string> order;
  for (const auto& request : double_.service().requests())
    if (request.path.starts_with("/v1/calendar") || request.path.starts_with("/v1/connectors"))
      order.push_back(request.method + " " + request.path);
  const std::string connector =
      "/v1/connectors/" + stores_.calendar->connectorOf(kCalendarWorkspace);
  EXPECT_EQ(order, (std::vector<std::string>{"POST /v1/calendar/auto-connect", "GET /v1/connectors",
                                             "POST " + connector + "/sync",
                                             "GET " + connector + "/calendars",
                                             "GET /v1/calendar/events"}));
  const auto events = requestsTo("/v1/calendar/events");
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].rawQuery);
  // The prefix fixes the order of the items as well as the workspace: workspace_id, then
  // connector_id. The value of "from" varies with the run, so only its presence is checked.
  EXPECT_TRUE(events[0].rawQuery->starts_with("workspace_id=" + std::string(kCalendarWorkspace) +
                                              "&connector_id="))
      << *events[0].rawQuery;
  EXPECT_NE(events[0].rawQuery->find("&from="), std::string::npos);
}

TEST_F(CalendarIntegrationTest, ConnectsAfterTwoPendingPolls) {
  // Must come before start(), whose first calendar request is the auto-connect that reads this
  // state.
  stores_.calendar->setAutoConnect("DISCONNECTED");
  makeCalendar();
  calendar_->start();
  ASSERT_TRUE(settle());
  EXPECT_EQ(calendar_->snapshot()["status"], "DISCONNECTED");

  calendar_->connect(CalendarCoordinator::Account::signedIn);
  // A count of 2 says that the double has logged the second poll, not that the client has handled
  // its reply. The trailing slash limits the match to requests below the authorizations path.
  ASSERT_TRUE(loop_.iterateUntil(
      [this] { return requestsTo("/v1/connectors/authorizations/").size() >= 2; }, 10s));
  // Let the second poll's PENDING land; the third comes 2 s after it.
  loop_.iterateUntil([] { return false; }, 500ms);
  // Two PENDING replies must leave the flow open, and polling again must not open a second page.
  EXPECT_EQ(calendar_->snapshot()["status"], "CONNECTING");
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_TRUE(opened_[0].starts_with("https://accounts.google.com/o/oauth2/v2/auth?"));
  // Completes the flow on the service side only. The client learns of it from its next poll, which
  // is why the final count is exactly 3.
  stores_.calendar->completeAuthorization(stores_.calendar->flows().at(0));
  ASSERT_TRUE(settle());
  EXPECT_EQ(calendar_->snapshot()["status"], "CONNECTED") << calendar_->snapshot().dump();
  EXPECT_EQ(requestsTo("/v1/connectors/authorizations/").size(), 3u);
  EXPECT_EQ(calendar_->snapshot()["selectedConnectionID"],
            stores_.calendar->connectorOf(kCalendarWorkspace));
}

TEST_F(CalendarIntegrationTest, TwoJoinsMakeOneNote) {
  makeCalendar();
  calendar_->start();
  ASSERT_TRUE(settle());
  const std::string event = stores_.calendar->soonEventOf(kCalendarWorkspace);
  std::vector<std::string> links;
  // The same event is joined twice in turn, not at once: each pass ends only when its meeting has
  // opened and the coordinator has settled.
  for (int i = 0; i < 2; ++i) {
    calendar_->joinEvent(
        event, [] { return true; },
        [&](const std::string& link) {
          links.push_back(link);
          return true;
        });
    // Pass i = 0 waits for one opened meeting and pass i = 1 for two, so a second join that opens
    // nothing times out here.
    ASSERT_TRUE(loop_.iterateUntil([&] { return meetings_.size() == std::size_t(i + 1); }, 10s));
    ASSERT_TRUE(settle());
  }
  EXPECT_EQ(links, (std::vector<std::string>(2, "https://us02web.zoom.us/j/8123456789?pwd=seed")));
  // Both joins ask for a note, yet the double makes one and both open the same meeting. The two
  // note requests must carry the same Idempotency-Key, while the join request carries none.
  EXPECT_EQ(meetings_[0], meetings_[1]);
  EXPECT_EQ(stores_.calendar->notesMade(), 1);
  EXPECT_EQ(requestsTo("/join").size(), 2u);
  const auto notes = requestsTo("/meeting");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].header("Idempotency-Key"), notes[1].header("Idempotency-Key"));
  EXPECT_FALSE(requestsTo("/join")[0].header("Idempotency-Key"));
}

// A session that always wants notifications and reads the service double,
// on `clock` when given, else on the system's monotonic clock.
class ServiceSummaryNotificationHost final : public SummaryNotificationHost {
 public:
  // Both arguments are borrowed and must outlive the host. The clock is read through its pointer
  // at each now(), so a test moves time by changing its own variable.
  ServiceSummaryNotificationHost(APIClient& client, const std::uint64_t* clock)
      : client_(client), clock_(clock) {}

  bool current() const override { return true; }
  bool available() const override { return true; }
  bool enabled() const override { return true; }
  bool save(bool) override { return true; }
  // Goes through the real client as a GET without body, key or query, so each read lands in the
  // double's log, where the tests count it.
  Task<nlohmann::json> read(std::string path) override {
    return client_.call(std::move(path), "GET", std::nullopt, std::nullopt, {});
  }
  std::uint64_t now() const override {
    return clock_ ? *clock_ : CalendarObservationClock::nowNS();
  }

 private:
  APIClient& client_;
  const std::uint64_t* clock_;
};

// Grants permission at once and records each identifier posted. Removal is ignored, so added never
// shrinks and its size is the number of posts made.
class CountingDelivery final : public SummaryNotificationDelivery {
 public:
  Task<std::string> permission() override { co_return "AUTHORIZED"; }
  Task<bool> requestPermission() override { co_return true; }
  Task<void> add(std::string identifier) override {
    added.push_back(std::move(identifier));
    co_return;
  }
  void remove(std::vector<std::string>) override {}
  std::vector<std::string> added;
};

TEST_F(CalendarIntegrationTest, AJobReachingItsCandidateIsPostedOnce) {
  const std::string meeting =
      stores_.meetings->addMeeting(kCalendarWorkspace, kCalendarUser, "定例");
  const std::string job = stores_.summaries->createJob(meeting);
  // Declared before the coordinator, which takes it by reference, so that it is destroyed after
  // it.
  CountingDelivery delivery;
  SummaryNotificationCoordinator notifications(
      executor_, std::make_unique<ServiceSummaryNotificationHost>(*client_, nullptr), delivery);
  notifications.registerJob(meeting, job);
  // The 1-second timer, sped up: each tick polls a job whose 2 s passed.
  const auto started = std::chrono::steady_clock::now();
  // This host got a null clock, so real time has to pass between polls. The 15 s bound ends the
  // loop if nothing is ever posted, and the assertion below then fails.
  while (delivery.added.empty() && std::chrono::steady_clock::now() - started < 15s) {
    loop_.iterateUntil([] { return false; }, 250ms);
    notifications.tick();
  }
  ASSERT_EQ(delivery.added.size(), 1u);
  // Eight more ticks of 250 ms add 2 s, time enough for a repeated post or a second candidate read
  // to show up.
  for (int i = 0; i < 8; ++i) {
    loop_.iterateUntil([] { return false; }, 250ms);
    notifications.tick();
  }
  EXPECT_EQ(delivery.added.size(), 1u);
  EXPECT_EQ(requestsTo("/v1/summary-candidates/").size(), 1u);
}

// The double can keep a job writing its summary until the test lets it
// finish: polls meanwhile see "RUNNING" and post nothing; after the
// release the watch posts once.
TEST_F(CalendarIntegrationTest, AJobHeldRunningPostsOnlyOnceReleased) {
  const std::string meeting =
      stores_.meetings->addMeeting(kCalendarWorkspace, kCalendarUser, "定例");
  // Set before the job exists, so it has no chance to finish ahead of the first poll.
  stores_.summaries->holdRunningJobs(true);
  const std::string job = stores_.summaries->createJob(meeting);
  CountingDelivery delivery;
  // Nanoseconds, starting at 1 s. Only poll() moves it, so the 2 s gaps between polls cost no real
  // time.
  std::uint64_t clock = 1'000'000'000;
  SummaryNotificationCoordinator notifications(
      executor_, std::make_unique<ServiceSummaryNotificationHost>(*client_, &clock), delivery);
  // One poll per step: the tick starts it, its reply comes back, and the
  // clock moves past the 2 s the job asks to be left alone.
  const auto poll = [&] {
    // Taken before the tick, so the wait below ends on the request this tick starts and not on an
    // earlier one.
    const std::size_t before = requestsTo("/summary-jobs/latest").size();
    notifications.tick();
    loop_.iterateUntil([&] { return requestsTo("/summary-jobs/latest").size() > before; }, 10s);
    // The request is logged before its reply is handled; this short run lets the reply land before
    // the clock moves.
    loop_.iterateUntil([] { return false; }, 50ms);
    clock += 2'500'000'000;
  };
  notifications.registerJob(meeting, job);
  for (int i = 0; i < 5; ++i) poll();
  // Five steps must give exactly five requests: each 2.5 s step makes the job due again, and no
  // tick polls twice.
  EXPECT_EQ(requestsTo("/summary-jobs/latest").size(), 5u);
  EXPECT_EQ((*stores_.summaries->job(job))["state"], "RUNNING");
  EXPECT_TRUE(delivery.added.empty());
  EXPECT_TRUE(requestsTo("/v1/summary-candidates/").empty());

  stores_.summaries->holdRunningJobs(false);
  // No clock step is needed here: the fifth poll() already moved the clock to 1 s + 5 × 2.5 s =
  // 13.5 s, 2.5 s past the last poll.
  notifications.tick();
  ASSERT_TRUE(loop_.iterateUntil([&] { return !delivery.added.empty(); }, 10s));
  EXPECT_EQ((*stores_.summaries->job(job))["state"], "CANDIDATE");
  EXPECT_EQ(delivery.added.size(), 1u);
}

}  // namespace
}  // namespace norvale
