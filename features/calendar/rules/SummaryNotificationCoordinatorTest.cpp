/*
 * Runs the summary notification coordinator against a scripted service, a fake delivery and a
 * clock moved by hand. NotificationHarness owns all three and plays the host from plain fields, so
 * a test changes a field, ticks, lets the executor run until idle and then looks at what was
 * requested, posted or withdrawn. Replies are queued before the call that uses them, or held and
 * released later to let something happen during a wait. The last test swaps the fake delivery for
 * SystemSummaryNotificationDelivery over a fake desktop.
 */
#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "features/account/access/ScriptedCallForTesting.h"
#include "features/calendar/rules/SummaryNotificationCoordinator.h"
#include "features/calendar/rules/SummaryNotificationDelivery.h"
#include "features/calendar/rules/SystemSummaryNotificationDelivery.h"
#include "platform/notify/DesktopNotifications.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kNoteMeeting[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char kJob[] = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr char kCandidate[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Pads n to 12 digits, so numbered(108) ends in 000000000108. The text is 36 characters long and
// lower case, as registerJob() demands.
std::string numbered(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "6ba7b810-9dad-11d1-80b4-%012d", n);
  return buffer;
}

class FakeDelivery final : public SummaryNotificationDelivery {
 public:
  Task<std::string> permission() override {
    ++permissionReads;
    if (permissionFails) throw std::runtime_error("no server");
    // Queued words are used up first, one per read, and then word answers for good. That lets a
    // test give different answers before and after the permission request.
    if (!words.empty()) {
      std::string next = words.front();
      words.pop_front();
      co_return next;
    }
    co_return word;
  }
  Task<bool> requestPermission() override {
    ++requests;
    // Keeps the request open until the test resolves held, so the settings can change while the
    // user has not yet answered.
    if (holdRequest) {
      co_return co_await CompletionAwaiter<bool>(
          [this](Completion<bool> completion, const TaskContext&) {
            held.push_back(completion);
            return std::function<void()>{};
          });
    }
    co_return true;
  }
  Task<void> add(std::string identifier) override {
    if (addFails) throw std::runtime_error("refused");
    added.push_back(std::move(identifier));
    co_return;
  }
  void remove(std::vector<std::string> identifiers) override {
    for (std::string& each : identifiers) removed.push_back(std::move(each));
  }

  std::string word = "AUTHORIZED";
  std::deque<std::string> words;
  bool permissionFails = false;
  bool addFails = false;
  bool holdRequest = false;
  int permissionReads = 0;
  int requests = 0;
  std::vector<Completion<bool>> held;
  std::vector<std::string> added;
  std::vector<std::string> removed;
};

json latest(const std::string& meeting, const std::string& job, const char* state,
            json candidate = nullptr) {
  json value = {{"id", job}, {"meeting_id", meeting}, {"state", state}};
  // Left out entirely when no candidate is given, instead of being sent as null.
  if (!candidate.is_null()) value["candidate_id"] = candidate;
  return {{"job", value}};
}

json candidateReply(const char* state = "AVAILABLE", const char* job = kJob) {
  return {{"id", kCandidate}, {"job_id", job}, {"meeting_id", kNoteMeeting}, {"state", state}};
}

struct NotificationHarness;

// Plays the session on the harness's state.
class FakeSummaryNotificationHost final : public SummaryNotificationHost {
 public:
  explicit FakeSummaryNotificationHost(NotificationHarness& harness) : h_(harness) {}

  bool current() const override;
  bool available() const override;
  bool enabled() const override;
  bool save(bool value) override;
  Task<json> read(std::string path) override;
  std::uint64_t now() const override;

 private:
  NotificationHarness& h_;
};

// A session that always wants notifications, on a clock that stands still.
class WillingSummaryNotificationHost final : public SummaryNotificationHost {
 public:
  explicit WillingSummaryNotificationHost(ScriptedCallForTesting& service) : service_(service) {}

  bool current() const override { return true; }
  bool available() const override { return true; }
  bool enabled() const override { return true; }
  bool save(bool) override { return true; }
  Task<json> read(std::string path) override {
    return service_.call(std::move(path), "GET", std::nullopt, std::nullopt);
  }
  std::uint64_t now() const override { return 5'000'000'000; }

 private:
  ScriptedCallForTesting& service_;
};

struct NotificationHarness {
  NotificationHarness() {
    coordinator = std::make_unique<SummaryNotificationCoordinator>(
        executor, std::make_unique<FakeSummaryNotificationHost>(*this), delivery);
    // Wires the delivery back to the coordinator; close() is expected to undo this.
    delivery.shouldPresent = [this](const std::string& identifier) {
      return coordinator->presentationAllowed(identifier);
    };
    coordinator->onChange = [this] { ++changes; };
  }
  void advance(std::chrono::seconds duration) {
    // The coordinator reads its time from monotonic, not from the executor, so both have to move
    // together.
    monotonic += static_cast<std::uint64_t>(std::chrono::nanoseconds(duration).count());
    executor.advance(duration);
  }
  void tickEverySecond(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      advance(1s);
      coordinator->tick();
      // Lets the poll started by this tick finish before the next second begins, as long as its
      // replies are ready.
      executor.runUntilIdle();
    }
  }

  ManualExecutor executor;
  ScriptedCallForTesting service;
  FakeDelivery delivery;
  bool current = true;
  bool available = true;
  bool saveWorks = true;
  // Starts switched on; tests of the switch itself reset it to none first.
  std::optional<bool> stored = true;
  std::uint64_t monotonic = 5'000'000'000;
  int changes = 0;
  // Declared last so that it is destroyed first: its destructor calls close(), which still uses
  // the delivery above.
  std::unique_ptr<SummaryNotificationCoordinator> coordinator;
};

bool FakeSummaryNotificationHost::current() const {
  return h_.current;
}
bool FakeSummaryNotificationHost::available() const {
  return h_.available;
}
bool FakeSummaryNotificationHost::enabled() const {
  return h_.stored.value_or(false);
}
bool FakeSummaryNotificationHost::save(bool value) {
  if (!h_.saveWorks) return false;
  h_.stored = value;
  return true;
}
Task<json> FakeSummaryNotificationHost::read(std::string path) {
  return h_.service.call(std::move(path), "GET", std::nullopt, std::nullopt);
}
std::uint64_t FakeSummaryNotificationHost::now() const {
  return h_.monotonic;
}

class SummaryNotificationCoordinatorTest : public ::testing::Test, public NotificationHarness {};

// The clock starts at 5 s and the first poll runs at once. RUNNING puts the next one at 7 s, so
// the tick at 6 s asks nothing and the one at 7 s reads the job and then the candidate.
TEST_F(SummaryNotificationCoordinatorTest, PostsOnceWhenTheCandidateIsAvailableAndWithdrawsAt120s) {
  service.reply(latest(kNoteMeeting, kJob, "RUNNING"));
  coordinator->registerJob(kNoteMeeting, kJob);
  executor.runUntilIdle();
  EXPECT_EQ(service.requests[0].path,
            "/v1/meetings/" + std::string(kNoteMeeting) + "/summary-jobs/latest");
  tickEverySecond(1);
  EXPECT_EQ(service.requests.size(), 1u);  // 2 s apart while it works
  service.reply(latest(kNoteMeeting, kJob, "CANDIDATE", kCandidate));
  service.reply(candidateReply());
  tickEverySecond(1);
  ASSERT_EQ(delivery.added.size(), 1u);
  EXPECT_EQ(service.requests[2].path, "/v1/summary-candidates/" + std::string(kCandidate));
  EXPECT_TRUE(delivery.added[0].starts_with("quorel.summary."));
  // The prefix is followed by a random UUID of 36 characters.
  EXPECT_EQ(delivery.added[0].size(), std::string("quorel.summary.").size() + 36);
  EXPECT_TRUE(delivery.shouldPresent(delivery.added[0]));
  // Brings the clock to 107 s, 102 s into the watch: the notice is still up and a delivered target
  // has not polled again.
  tickEverySecond(100);
  EXPECT_EQ(service.requests.size(), 3u);
  EXPECT_TRUE(delivery.removed.empty());
  // 18 more seconds make exactly 120 s since registration, the first moment at which the target is
  // no longer young.
  tickEverySecond(18);
  EXPECT_EQ(coordinator->watchedCountForTesting(), 0u);
  EXPECT_EQ(delivery.removed, delivery.added);
  EXPECT_FALSE(delivery.shouldPresent(delivery.added[0]));
}

TEST_F(SummaryNotificationCoordinatorTest, WatchEndsWithoutNotificationTable) {
  struct Case {
    std::vector<json> replies;
    const char* word;
    bool posted;
  };
  json extraKey = latest(kNoteMeeting, kJob, "RUNNING");
  extraKey["other"] = 1;
  // The first six rows fail on the replies: an extra key, another job's id, a failed state, an
  // upper-case candidate id, a candidate not yet available and a candidate of another job. The
  // rest share good replies and differ only in the permission word, of which three allow posting.
  const std::vector<Case> cases = {
      {{extraKey}, "AUTHORIZED", false},
      {{latest(kNoteMeeting, numbered(1), "RUNNING")}, "AUTHORIZED", false},
      {{latest(kNoteMeeting, kJob, "FAILED")}, "AUTHORIZED", false},
      {{latest(kNoteMeeting, kJob, "CANDIDATE", "0F8FAD5B-D9CB-469F-A165-70867728950E")},
       "AUTHORIZED",
       false},
      {{latest(kNoteMeeting, kJob, "CANDIDATE", kCandidate), candidateReply("PENDING")},
       "AUTHORIZED",
       false},
      {{latest(kNoteMeeting, kJob, "CANDIDATE", kCandidate),
        candidateReply("AVAILABLE", "16fd2706-8baf-433b-82eb-8c7fada847db")},
       "AUTHORIZED",
       false},
      // A ready candidate behind a word that does not allow posting.
      {{latest(kNoteMeeting, kJob, "CANDIDATE", kCandidate), candidateReply()}, "DENIED", false},
      {{latest(kNoteMeeting, kJob, "CANDIDATE", kCandidate), candidateReply()},
       "NOT_DETERMINED",
       false},
      {{latest(kNoteMeeting, kJob, "CANDIDATE", kCandidate), candidateReply()},
       "UNAVAILABLE",
       false},
      {{latest(kNoteMeeting, kJob, "CANDIDATE", kCandidate), candidateReply()},
       "PROVISIONAL",
       true},
      {{latest(kNoteMeeting, kJob, "CANDIDATE", kCandidate), candidateReply()}, "EPHEMERAL", true},
      {{latest(kNoteMeeting, kJob, "CANDIDATE", kCandidate), candidateReply()}, "AUTHORIZED", true},
  };
  for (const Case& each : cases) {
    NotificationHarness fixture;
    fixture.delivery.word = each.word;
    for (const json& reply : each.replies) fixture.service.reply(reply);
    fixture.coordinator->registerJob(kNoteMeeting, kJob);
    fixture.executor.runUntilIdle();
    EXPECT_EQ(fixture.delivery.added.size(), each.posted ? 1u : 0u)
        << each.replies[0].dump() << each.word;
    // A posted target remains watched so that it can be withdrawn later; each other row must have
    // dropped its target.
    EXPECT_EQ(fixture.coordinator->watchedCountForTesting(), each.posted ? 1u : 0u);
  }
}

TEST_F(SummaryNotificationCoordinatorTest, RegistrationRulesAndCapacity) {
  // Upper-case ids are refused, first for the meeting and then for the job.
  coordinator->registerJob("7C9E6679-7425-40DE-944B-E07FC1F90AE7", kJob);
  coordinator->registerJob(kNoteMeeting, "16FD2706-8BAF-433B-82EB-8C7FADA847DA");
  EXPECT_EQ(coordinator->watchedCountForTesting(), 0u);

  for (int i = 0; i < 8; ++i) {
    // A held reply keeps each poll waiting, so none of the eight targets can end while they are
    // counted.
    service.hold();
    coordinator->registerJob(numbered(i), numbered(100 + i));
  }
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->watchedCountForTesting(), 8u);
  EXPECT_EQ(coordinator->snapshot()["capacityReached"], false);
  // The ninth meeting finds all 8 places taken. The refusal sets the flag and sends the one change
  // signal counted below.
  coordinator->registerJob(numbered(8), numbered(108));
  EXPECT_EQ(coordinator->watchedCountForTesting(), 8u);
  EXPECT_EQ(coordinator->snapshot()["capacityReached"], true);
  EXPECT_EQ(changes, 1);

  // A new job for a watched meeting replaces the old target.
  service.hold();
  coordinator->registerJob(numbered(0), numbered(200));
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->watchedCountForTesting(), 8u);
  // The replaced target's identifier is withdrawn although nothing was posted for it.
  EXPECT_EQ(delivery.removed.size(), 1u);
  // The same job again, even after its watch ended, is ignored.
  coordinator->cancel(numbered(1));
  const std::size_t requests = service.requests.size();
  // A place is free after the cancel, with 7 targets left, so only the memory of job 101 can turn
  // this down.
  coordinator->registerJob(numbered(1), numbered(101));
  executor.runUntilIdle();
  EXPECT_EQ(service.requests.size(), requests);

  // The 1025th job of one coordinator's life is refused.
  NotificationHarness fixture;
  // Each job is new but cancelled at once and spread over 4 meetings, so the limit of 8 is not
  // touched and only the count of seen jobs grows to 1024.
  for (int i = 0; i < 1024; ++i) {
    fixture.coordinator->registerJob(numbered(i % 4), numbered(1000 + i));
    fixture.coordinator->cancel(numbered(i % 4));
  }
  EXPECT_EQ(fixture.coordinator->snapshot()["capacityReached"], false);
  fixture.coordinator->registerJob(numbered(5), numbered(5000));
  // Nothing is being watched at this point, so the refusal can only come from the lifetime limit.
  EXPECT_EQ(fixture.coordinator->watchedCountForTesting(), 0u);
  EXPECT_EQ(fixture.coordinator->snapshot()["capacityReached"], true);
}

TEST_F(SummaryNotificationCoordinatorTest, WithdrawnWhenCancelledSwitchedOffOrUnavailable) {
  for (int way = 0; way < 4; ++way) {
    NotificationHarness fixture;
    fixture.service.reply(latest(kNoteMeeting, kJob, "CANDIDATE", kCandidate));
    fixture.service.reply(candidateReply());
    fixture.coordinator->registerJob(kNoteMeeting, kJob);
    fixture.executor.runUntilIdle();
    ASSERT_EQ(fixture.delivery.added.size(), 1u);
    if (way == 0) fixture.coordinator->cancel(kNoteMeeting);
    if (way == 1) fixture.stored = false;
    if (way == 2) fixture.available = false;
    // One nanosecond is enough: any reading below the last one drops the targets.
    if (way == 3) fixture.monotonic -= 1;  // the clock went back
    // The cancel has already taken effect; the other three ways are noticed only when a tick looks
    // at the host and the clock. The tick must not withdraw the cancelled notice a second time, as
    // removed has to equal added.
    fixture.coordinator->tick();
    EXPECT_EQ(fixture.delivery.removed, fixture.delivery.added) << way;
    EXPECT_FALSE(fixture.delivery.shouldPresent(fixture.delivery.added[0])) << way;
  }

  // Closed while the post is in flight: nothing stays on screen.
  NotificationHarness late;
  late.service.reply(latest(kNoteMeeting, kJob, "CANDIDATE", kCandidate));
  // The held call is the second read, the candidate's, so close() falls between the job's reply
  // and the post.
  late.service.hold();
  late.coordinator->registerJob(kNoteMeeting, kJob);
  late.executor.runUntilIdle();
  late.coordinator->close();
  // The answer would have allowed posting, but the resumed poll finds the coordinator closed and
  // stops.
  late.service.release(candidateReply());
  late.executor.runUntilIdle();
  EXPECT_TRUE(late.delivery.added.empty());
  // close() has emptied the hook, so the delivery no longer refers to the closed coordinator.
  EXPECT_FALSE(late.delivery.shouldPresent);
}

TEST_F(SummaryNotificationCoordinatorTest, SettingsSwitchAndPermissionWords) {
  struct Case {
    std::optional<bool> value;
    std::vector<std::string> words;
    bool permissionFails;
    bool saveWorks;
    const char* authorization;
    std::optional<bool> stored;
    int requests;
    bool saveFailed;
  };
  // In the first row the permission is undecided, gets requested once and is then read as DENIED,
  // yet the choice is stored as on. An unknown word and a failed read both become UNAVAILABLE. In
  // the fifth row the save fails, so nothing is stored and saveFailed is set. The last row
  // switches off without reading the permission, which stays UNCHECKED.
  const std::vector<Case> cases = {
      {true, {"NOT_DETERMINED", "DENIED"}, false, true, "DENIED", true, 1, false},
      {true, {"AUTHORIZED"}, false, true, "AUTHORIZED", true, 0, false},
      {true, {"SOMETHING"}, false, true, "UNAVAILABLE", true, 0, false},
      {true, {}, true, true, "UNAVAILABLE", true, 0, false},
      {true, {"AUTHORIZED"}, false, false, "AUTHORIZED", std::nullopt, 0, true},
      {std::nullopt, {"NOT_DETERMINED"}, false, true, "NOT_DETERMINED", std::nullopt, 0, false},
      {false, {}, false, true, "UNCHECKED", false, 0, false},
  };
  for (const Case& each : cases) {
    NotificationHarness fixture;
    // Starting from none shows whether the operation wrote anything at all.
    fixture.stored.reset();
    fixture.saveWorks = each.saveWorks;
    fixture.delivery.permissionFails = each.permissionFails;
    fixture.delivery.words.assign(each.words.begin(), each.words.end());
    fixture.coordinator->settingsOperation(each.value, [] { return true; });
    EXPECT_EQ(fixture.coordinator->snapshot()["busy"], true);
    fixture.coordinator->settingsOperation(true, [] { return true; });  // ignored while busy
    fixture.executor.runUntilIdle();
    const json snapshot = fixture.coordinator->snapshot();
    EXPECT_EQ(snapshot["busy"], false);
    EXPECT_EQ(snapshot["authorization"], each.authorization) << each.authorization;
    EXPECT_EQ(snapshot["saveFailed"], each.saveFailed) << each.authorization;
    EXPECT_EQ(fixture.stored, each.stored) << each.authorization;
    EXPECT_EQ(fixture.delivery.requests, each.requests) << each.authorization;
    // One signal when the operation becomes busy and one when it ends; the ignored second call
    // sends none.
    EXPECT_EQ(fixture.changes, 2);
  }
}

TEST_F(SummaryNotificationCoordinatorTest, ResetOrLeavingSettingsAbandonsAWaitingSwitch) {
  stored.reset();
  delivery.word = "NOT_DETERMINED";
  delivery.holdRequest = true;
  bool settingsOpen = true;
  coordinator->settingsOperation(true, [&] { return settingsOpen; });
  executor.runUntilIdle();
  ASSERT_EQ(delivery.held.size(), 1u);
  // The reset comes while the permission request is open. The late answer must neither store the
  // choice nor change the authorization word.
  coordinator->resetSettings();
  EXPECT_EQ(coordinator->snapshot()["busy"], false);
  delivery.held[0].resolve(true);
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->snapshot()["authorization"], "UNCHECKED");
  EXPECT_FALSE(stored);

  // Emptied so that index 0 below means the second operation's request.
  delivery.held.clear();
  coordinator->settingsOperation(true, [&] { return settingsOpen; });
  executor.runUntilIdle();
  ASSERT_EQ(delivery.held.size(), 1u);
  // This time the operation still owns its token, so it ends the busy state itself, but it neither
  // saves nor signals because its settings view is gone.
  settingsOpen = false;
  const int changesBefore = changes;
  delivery.held[0].resolve(true);
  executor.runUntilIdle();
  EXPECT_FALSE(stored);
  EXPECT_EQ(coordinator->snapshot()["busy"], false);
  EXPECT_EQ(changes, changesBefore);
}

// The desktop's notification service, whose answers to posts the test
// gives; every withdrawal is recorded.
class HeldNotifications final : public DesktopNotifications {
 public:
  Task<bool> available() override { co_return true; }
  Task<std::uint32_t> post(Notification) override {
    // The post stays open until the test supplies the notification's id, the number that close()
    // later receives.
    co_return co_await CompletionAwaiter<std::uint32_t>(
        [this](Completion<std::uint32_t> completion, const TaskContext&) {
          held.push_back(completion);
          return std::function<void()>{};
        });
  }
  void close(std::uint32_t id) override { closed.push_back(id); }

  std::vector<Completion<std::uint32_t>> held;
  std::vector<std::uint32_t> closed;
};

// A sign-out (or sleep, or lock) while a notice is being posted: its
// coordinator goes before the service answers, and the notice the service
// then shows is taken off again at once. One that is still wanted stays
// until its watch withdraws it.
TEST(SystemSummaryNotificationDelivery, APostAnsweredAfterItsWatchWentIsWithdrawn) {
  ManualExecutor executor;
  ScriptedCallForTesting service;
  HeldNotifications desktop;
  SystemSummaryNotificationDelivery delivery(executor, desktop);
  const auto coordinator = [&] {
    auto made = std::make_unique<SummaryNotificationCoordinator>(
        executor, std::make_unique<WillingSummaryNotificationHost>(service), delivery);
    SummaryNotificationCoordinator* target = made.get();
    // Each new coordinator replaces the hook on the one shared delivery; the previous one cleared
    // its own when it was destroyed.
    delivery.shouldPresent = [target](const std::string& identifier) {
      return target->presentationAllowed(identifier);
    };
    return made;
  };
  // posts is the running total over the whole test, since desktop.held is not emptied between the
  // coordinators.
  const auto postOnItsWay = [&](SummaryNotificationCoordinator& watch, std::size_t posts) {
    service.reply(latest(kNoteMeeting, kJob, "CANDIDATE", kCandidate));
    service.reply(candidateReply());
    // The same job is accepted both times because each coordinator remembers only the jobs it has
    // seen itself.
    watch.registerJob(kNoteMeeting, kJob);
    executor.runUntilIdle();
    ASSERT_EQ(desktop.held.size(), posts);
  };

  auto first = coordinator();
  postOnItsWay(*first, 1);
  // Destroys the coordinator while its post is unanswered. At that moment there is no id yet to
  // close on the desktop.
  first.reset();
  executor.runUntilIdle();
  // The id arrives after the withdrawal, so the delivery has to remember it and close 41 as soon
  // as it is known.
  desktop.held[0].resolve(41);
  executor.runUntilIdle();
  EXPECT_EQ(desktop.closed, std::vector<std::uint32_t>{41});

  auto second = coordinator();
  postOnItsWay(*second, 2);
  // The second watch is still alive when 42 arrives, so the list of closed notices does not grow.
  desktop.held[1].resolve(42);
  executor.runUntilIdle();
  EXPECT_EQ(desktop.closed, std::vector<std::uint32_t>{41});
  // With the id known, the withdrawal reaches the desktop within this call; the executor is not
  // run in between.
  second->cancel(kNoteMeeting);
  EXPECT_EQ(desktop.closed, (std::vector<std::uint32_t>{41, 42}));
}

}  // namespace
}  // namespace norvale
