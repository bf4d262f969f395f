/*
 * Drives StreamReconnect against a scripted host and checks what it did to the recording.
 * BrokenStream answers the host calls from its fields, runs hooks in the middle of opens, reads
 * and sleeps, and logs the effects; Trial ties one such host to a reconnect and a task scope. A
 * test scripts the stream, calls begin(), lets the executor run until idle and then compares the
 * logs. No real time passes, because a sleep just adds its length to the fake lease clock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/async/Cancellation.h"
#include "base/async/CancellationError.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/recording/coordinator/StreamReconnect.h"
#include "features/recording/coordinator/StreamReconnectHost.h"
#include "features/recording/stream/AudioReconnectNeeded.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/net/FakeAudioFlowSocket.h"
#include "platform/net/TransportError.h"
#include "platform/net/WebSocketUpgradeRefused.h"

namespace norvale::stream_reconnect_test {
namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// The epoch the fake host accepts; current() is false for another number even while epochCurrent
// is true.
constexpr std::int64_t kEpoch = 7;
// What captureGeneration() answers, so a record with kGeneration + 1 belongs to another capture.
constexpr std::int64_t kGeneration = 3;
constexpr std::uint64_t kMS = 1'000'000;

// A record that passes the generation check. It has no stream_checkpoints, which is enough for a
// fresh stream but makes a reconciling attempt fail with invalidState.
json recordingSession(std::int64_t generation = kGeneration) {
  return {{"id", "session"},
          {"state", "ACTIVE"},
          {"capture_state", "RECORDING"},
          {"capture_generation", generation}};
}

std::exception_ptr captureFailure(Kind kind) {
  return std::make_exception_ptr(AudioCaptureFailure(kind));
}

// A failure that is retried, used where a test needs the loop to go round again.
std::exception_ptr connectionLost() {
  return std::make_exception_ptr(TransportError(TransportErrorKind::networkConnectionLost));
}

// A refused handshake, which sends the attempt to read the session before it decides whether to
// retry.
std::exception_ptr refused() {
  return std::make_exception_ptr(WebSocketUpgradeRefused(403));
}

// A recording whose live stream broke. Its opens, session reads and
// checkpoints answer at once as scripted; its sleeps pass at once but move
// the lease clock on; it keeps what the reconnect did to it.
class BrokenStream final : public StreamReconnectHost {
 public:
  bool hasStream = true;
  bool epochCurrent = true;
  std::optional<crypto::UUID> run = crypto::UUID::random();
  std::optional<crypto::UUID> epoch = crypto::UUID::random();
  bool isLive = true;
  bool reopens = false;
  bool recovering = false;
  // Mutable because leaseRenewing() is const and counts it down: 2 gives true, true, then false.
  mutable int renewingChecks = 0;  // leaseRenewing() answers true this often
  bool leaseGone = false;
  std::exception_ptr backlogFailure;
  // Used when the attempt does not reconcile; a reconciling one takes its record from reads
  // instead. A case has to script the one its path looks at.
  json lastRecord = recordingSession();
  // Each read answers with the next entry (a record or a failure); the
  // last one repeats.
  std::deque<std::variant<json, std::exception_ptr>> reads{recordingSession()};
  // Each open fails with the next entry; once none is left it succeeds.
  std::deque<std::exception_ptr> openFailures;
  // The hooks run in the middle of the host call they are named for, so a test can withdraw the
  // attempt or change the recording while the coroutine waits on it.
  std::function<void()> duringOpen;
  std::function<void()> duringRead;
  std::function<void()> duringSleep;
  bool outcomeUnknown = false;
  std::exception_ptr settleFailure;
  std::uint64_t nowNS = 0;

  int suspends = 0;
  int socketDrops = 0;
  int connectionDrops = 0;
  int readsMade = 0;
  // Holds nullopt for an open whose id was not the one in force.
  std::vector<std::optional<crypto::UUID>> openedFor;  // the attempt in force at each open
  std::vector<std::uint64_t> sleeps;
  std::vector<json> settled;
  std::vector<json> resumedWith;
  std::vector<bool> resumedWithGap;
  std::vector<std::exception_ptr> failures;
  std::shared_ptr<FakeAudioFlowSocket> connected;
  // Set by Trial; openSocket() compares the id it was given with this object's current attempt.
  const StreamReconnect* reconnect = nullptr;

  bool streams() const override { return hasStream; }
  bool current(std::int64_t e) const override { return epochCurrent && e == kEpoch; }
  void fence(std::int64_t e, const CancellationToken& cancellation) const override {
    if (!current(e) || cancellation.isCancelled()) throw AudioCaptureFailure(Kind::staleEpoch);
  }
  std::optional<crypto::UUID> captureRun() const override { return run; }
  std::optional<crypto::UUID> captureEpoch() const override { return epoch; }
  bool live() const override { return isLive; }
  bool reopensItself() const override { return reopens; }
  bool recoveringInput() const override { return recovering; }
  bool leaseRenewing() const override {
    if (renewingChecks == 0) return false;
    --renewingChecks;
    return true;
  }
  void dropSocket() override {
    ++socketDrops;
    connected.reset();
  }
  void dropConnection() override {
    ++connectionDrops;
    connected.reset();
  }
  void suspendStream(std::int64_t, std::optional<crypto::UUID>) override {
    ++suspends;
    connected.reset();
  }
  void checkBacklog(const crypto::UUID& checked) override {
    // The backlog must be checked for the capture in progress, not for one remembered from before.
    EXPECT_EQ(std::optional<crypto::UUID>(checked), epoch);
    if (backlogFailure) std::rethrow_exception(backlogFailure);
  }
  Task<void> openSocket(std::int64_t, crypto::UUID attempt) override {
    openedFor.push_back(reconnect && reconnect->attempt() == attempt
                            ? std::optional<crypto::UUID>(attempt)
                            : std::nullopt);
    // The entry is removed before the hook runs and the failure thrown after it, so a withdrawal
    // in the hook comes before the attempt learns that its open failed.
    if (!openFailures.empty()) {
      const std::exception_ptr failure = openFailures.front();
      openFailures.pop_front();
      runHook(duringOpen);
      std::rethrow_exception(failure);
    }
    // The socket is in place before the hook runs, so that a second begin() in the hook has
    // something to drop.
    connected = std::make_shared<FakeAudioFlowSocket>();
    runHook(duringOpen);
    co_return;
  }
  std::shared_ptr<AudioFlowSocket> socket() const override { return connected; }
  json sessionRecord() const override { return lastRecord; }
  Task<json> readSession(std::int64_t) override {
    ++readsMade;
    runHook(duringRead);
    // A copy, since pop_front() would destroy the entry a reference points to. The last entry
    // stays, so reads must not be empty.
    const auto answer = reads.front();
    if (reads.size() > 1) reads.pop_front();
    if (const auto* failure = std::get_if<std::exception_ptr>(&answer)) {
      std::rethrow_exception(*failure);
    }
    co_return std::get<json>(answer);
  }
  std::int64_t captureGeneration() const override { return kGeneration; }
  void checkCaptureLease() const override {
    if (leaseGone) throw AudioCaptureFailure(Kind::leaseExpired);
  }
  bool settleCheckpoints(const json& checkpoints) override {
    if (settleFailure) std::rethrow_exception(settleFailure);
    settled.push_back(checkpoints);
    return outcomeUnknown;
  }
  void resumeStream(std::int64_t, const json& record, bool gap) override {
    resumedWith.push_back(record);
    resumedWithGap.push_back(gap);
  }
  void fail(std::exception_ptr failure, std::int64_t, std::optional<crypto::UUID>) override {
    failures.push_back(std::move(failure));
  }
  Task<void> sleepNS(std::uint64_t ns) override {
    sleeps.push_back(ns);
    // Moving the clock is what makes the outage grow, and with it the backoff.
    nowNS += ns;
    runHook(duringSleep);
    // As a real wait does, a cancelled one throws.
    const CancellationToken cancellation = co_await currentCancellation();
    if (cancellation.isCancelled()) throw CancellationError();
  }
  std::uint64_t leaseNowNS() const override { return nowNS; }
  // The whole wait: each backoff is its full ceiling.
  double jitter() override { return 1.0; }

  // Runs a copy: a hook may replace itself.
  static void runHook(const std::function<void()>& hook) {
    if (!hook) return;
    // Assigning to a std::function destroys the callable it holds, so without the copy a hook that
    // clears itself would lose its captures while still running.
    const std::function<void()> copy = hook;
    copy();
  }

  std::optional<Kind> failureKind() const {
    // No failure and several failures both give nullopt, so a test that expects none must also
    // check that failures is empty.
    if (failures.size() != 1) return std::nullopt;
    return AudioCaptureFailure::kindOf(failures[0]);
  }
};

// One broken stream and its reconnect, for a case of a table.
struct Trial {
  // The reconnect needs the scope, which is declared after it and so built later; the optional
  // lets it be made here, once both the stream and the scope exist.
  explicit Trial(ManualExecutor& executor) : scope(executor) {
    reconnect.emplace(stream, scope);
    stream.reconnect = &*reconnect;
  }
  ~Trial() { scope.cancelAll(); }

  // Members are destroyed in reverse order, so the scope goes before the reconnect and the stream
  // that its tasks refer to. Keep scope last.
  BrokenStream stream;
  std::optional<StreamReconnect> reconnect;
  TaskScope scope;
};

// Spawned tasks move when runUntilIdle() is called, so a test can look at the state between
// begin() and the attempt's first step.
class StreamReconnectTest : public ::testing::Test {
 protected:
  ManualExecutor executor_;
};

// Covers the screening in begin(). Two cases fail the recording with interrupted, the input
// recovery drops the socket, and the other refusals leave no trace.
TEST_F(StreamReconnectTest, OneAttemptStartsOnlyForALiveRecordingThatNeedsIt) {
  struct Case {
    const char* name;
    std::function<void(BrokenStream&, StreamReconnect&)> before;
    bool starts;
    int socketDrops;
    std::optional<Kind> failure;
  };
  const std::vector<Case> cases = {
      {"live recording", [](auto&, auto&) {}, true, 0, std::nullopt},
      {"no live stream", [](auto& s, auto&) { s.hasStream = false; }, false, 0, std::nullopt},
      {"stale epoch", [](auto& s, auto&) { s.epochCurrent = false; }, false, 0, std::nullopt},
      {"parked or re-admitted", [](auto& s, auto&) { s.reopens = true; }, false, 0, std::nullopt},
      {"input recovery runs", [](auto& s, auto&) { s.recovering = true; }, false, 1, std::nullopt},
      {"neither recording nor waiting", [](auto& s, auto&) { s.isLive = false; }, false, 0,
       Kind::interrupted},
      {"capture stopped", [](auto& s, auto&) { s.epoch.reset(); }, false, 0, Kind::interrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trial trial(executor_);
    BrokenStream& stream = trial.stream;
    c.before(stream, *trial.reconnect);
    trial.reconnect->begin(kEpoch, false);
    // Checked before the executor runs: the pending id, the suspension, the dropped socket and the
    // failure are effects of begin() itself, while the open belongs to the task.
    EXPECT_EQ(trial.reconnect->pending(), c.starts);
    EXPECT_EQ(stream.suspends, c.starts ? 1 : 0);
    EXPECT_EQ(stream.socketDrops, c.socketDrops);
    EXPECT_EQ(stream.failureKind(), c.failure);
    // failureKind() would also be nullopt for a failure of another type or for two failures.
    if (!c.failure) EXPECT_TRUE(stream.failures.empty());
    executor_.runUntilIdle();
    EXPECT_EQ(stream.openedFor.size(), c.starts ? 1u : 0u);
    EXPECT_EQ(stream.resumedWith.size(), c.starts ? 1u : 0u);
  }
}

// The second request asks to reconcile and the first did not. The attempt keeps the value it was
// started with, so the session is not read and the stream is suspended once.
TEST_F(StreamReconnectTest, ARequestDuringAnAttemptOnlyDropsTheSocket) {
  Trial trial(executor_);
  BrokenStream& stream = trial.stream;
  trial.reconnect->begin(kEpoch, false);
  const std::optional<crypto::UUID> first = trial.reconnect->attempt();
  ASSERT_TRUE(first);
  trial.reconnect->begin(kEpoch, true);
  EXPECT_EQ(trial.reconnect->attempt(), first);
  EXPECT_EQ(stream.suspends, 1);
  EXPECT_EQ(stream.socketDrops, 1);
  executor_.runUntilIdle();
  ASSERT_EQ(stream.openedFor.size(), 1u);
  EXPECT_EQ(stream.openedFor[0], first) << "the socket is opened for the attempt in force";
  EXPECT_EQ(stream.readsMade, 0) << "the first request's fresh stream is not reconciled";
  EXPECT_FALSE(trial.reconnect->pending());
  EXPECT_FALSE(trial.reconnect->running());
}

// Goes through the checks between an open socket and a resumed stream. Cases that do not reconcile
// change lastRecord and those that do change reads, as that is where the attempt gets its record.
TEST_F(StreamReconnectTest, TheOpenedSocketIsTakenOnlyWhileTheSessionRecordsItsGeneration) {
  struct Case {
    const char* name;
    bool reconcile;
    std::function<void(BrokenStream&)> script;
    std::optional<Kind> failure;  // none: the stream resumes
  };
  const auto checkpoints = json::array({{{"source", "microphone"}, {"next_sample", 480}}});
  const auto withCheckpoints = [&](json record) {
    record["stream_checkpoints"] = checkpoints;
    return record;
  };
  const std::vector<Case> cases = {
      {"fresh stream without checkpoints", false, [](auto&) {}, std::nullopt},
      {"reconciled with the session's checkpoints", true,
       [&](auto& s) { s.reads = {withCheckpoints(recordingSession())}; }, std::nullopt},
      {"reconciled, outcome unknown", true,
       [&](auto& s) {
         s.reads = {withCheckpoints(recordingSession())};
         s.outcomeUnknown = true;
       },
       std::nullopt},
      {"reconciling without checkpoints", true, [](auto&) {}, Kind::invalidState},
      {"reconciling with checkpoints that are no objects", true,
       [](auto& s) {
         json record = recordingSession();
         // An array whose element is a number, so it passes the array check and fails the one on
         // its elements.
         record["stream_checkpoints"] = json::array({1});
         s.reads = {record};
       },
       Kind::invalidState},
      {"session no longer active", false, [](auto& s) { s.lastRecord["state"] = "ENDED"; },
       Kind::invalidState},
      {"capture paused", false, [](auto& s) { s.lastRecord["capture_state"] = "PAUSED"; },
       Kind::invalidState},
      {"another capture generation", false,
       [](auto& s) { s.lastRecord = recordingSession(kGeneration + 1); }, Kind::invalidState},
      {"lease ran out", false, [](auto& s) { s.leaseGone = true; }, Kind::leaseExpired},
      {"a frame held in part", false,
       [](auto& s) { s.settleFailure = captureFailure(Kind::invalidReceipt); },
       Kind::invalidReceipt},
      {"capture run changed under the read", true,
       [&](auto& s) {
         s.reads = {withCheckpoints(recordingSession())};
         // begin() has already stored the old run, so the new one is noticed when the attempt
         // compares them after the read.
         s.duringRead = [&s] { s.run = crypto::UUID::random(); };
       },
       Kind::staleEpoch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trial trial(executor_);
    BrokenStream& stream = trial.stream;
    c.script(stream);
    trial.reconnect->begin(kEpoch, c.reconcile);
    executor_.runUntilIdle();
    // A fresh stream relies on the record already at hand, so a read here would be a needless
    // request.
    EXPECT_EQ(stream.readsMade, c.reconcile ? 1 : 0);
    EXPECT_FALSE(trial.reconnect->pending());
    EXPECT_FALSE(trial.reconnect->running());
    if (c.failure) {
      EXPECT_EQ(stream.failureKind(), c.failure);
      EXPECT_TRUE(stream.resumedWith.empty());
      EXPECT_TRUE(stream.sleeps.empty()) << "a failure for good is not retried";
      continue;
    }
    EXPECT_TRUE(stream.failures.empty());
    // The single scripted read is still at the front, because the fake does not remove its last
    // entry.
    const json expected =
        c.reconcile ? std::get<json>(stream.reads.front()) : json(stream.lastRecord);
    ASSERT_EQ(stream.resumedWith.size(), 1u);
    EXPECT_EQ(stream.resumedWith[0], expected);
    ASSERT_EQ(stream.settled.size(), 1u);
    // Without checkpoints in the record, settling still happens, with an empty array.
    EXPECT_EQ(stream.settled[0], c.reconcile ? checkpoints : json::array());
    EXPECT_EQ(stream.resumedWithGap[0], stream.outcomeUnknown);
  }
}

// Fails the first open in different ways; the second would succeed. A retried case therefore shows
// two opens, one dropped connection, one wait and one resume, and the others stop after one open.
// A refusal adds one session read, whose result decides in place of the refusal: a lost read is
// retried like a lost connection.
TEST_F(StreamReconnectTest, PassingFailuresAreTriedAgainAndOthersEndTheRecording) {
  struct Case {
    const char* name;
    std::exception_ptr openFailure;
    std::vector<std::variant<json, std::exception_ptr>> probeReads;  // after a refusal
    bool retried;
    std::optional<Kind> failure;
  };
  const std::vector<Case> cases = {
      {"connection lost", connectionLost(), {}, true, std::nullopt},
      {"service unavailable", std::make_exception_ptr(HTTPFailure(503)), {}, true, std::nullopt},
      {"reconnect needed", std::make_exception_ptr(AudioReconnectNeeded()), {}, true, std::nullopt},
      {"session not found", std::make_exception_ptr(HTTPFailure(404)), {}, false, std::nullopt},
      {"capture failure", captureFailure(Kind::invalidState), {}, false, Kind::invalidState},
      {"refused, same generation still records",
       refused(),
       {recordingSession()},
       true,
       std::nullopt},
      {"refused, the probe's read lost", refused(), {connectionLost()}, true, std::nullopt},
      {"refused, another generation records",
       refused(),
       {recordingSession(kGeneration + 1)},
       false,
       Kind::invalidState},
      {"refused, capture paused",
       refused(),
       {json{
           {"state", "ACTIVE"}, {"capture_state", "PAUSED"}, {"capture_generation", kGeneration}}},
       false,
       Kind::invalidState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trial trial(executor_);
    BrokenStream& stream = trial.stream;
    stream.openFailures = {c.openFailure};
    // With no probe entries the default read stays, and the count of 0 below shows that it was not
    // used.
    if (!c.probeReads.empty()) stream.reads.assign(c.probeReads.begin(), c.probeReads.end());
    trial.reconnect->begin(kEpoch, false);
    executor_.runUntilIdle();
    EXPECT_EQ(stream.openedFor.size(), c.retried ? 2u : 1u);
    EXPECT_EQ(stream.readsMade, c.probeReads.empty() ? 0 : 1);
    EXPECT_EQ(stream.connectionDrops, c.retried ? 1 : 0);
    EXPECT_EQ(stream.sleeps.size(), c.retried ? 1u : 0u);
    EXPECT_EQ(stream.resumedWith.size(), c.retried ? 1u : 0u);
    if (c.retried) {
      EXPECT_TRUE(stream.failures.empty());
    } else {
      ASSERT_EQ(stream.failures.size(), 1u);
      if (c.failure) EXPECT_EQ(stream.failureKind(), c.failure);
      // Two exception_ptr values are equal when they refer to the same exception object, so this
      // asks that the open's own failure reach fail() and not a new one. HTTPFailure has no
      // capture kind to compare.
      if (!c.failure) EXPECT_EQ(stream.failures[0], c.openFailure);
    }
    EXPECT_FALSE(trial.reconnect->pending());
  }
}

TEST_F(StreamReconnectTest, WaitsGrowOnceTheOutageOutlastsTheFastPhase) {
  Trial trial(executor_);
  BrokenStream& stream = trial.stream;
  // 26 failures give 26 waits, and the 27th open succeeds.
  stream.openFailures.assign(26, connectionLost());
  trial.reconnect->begin(kEpoch, false);
  executor_.runUntilIdle();
  // 0.5 s while the outage is younger than 10 s (it begins at the first
  // failure), then doubling up to 5 s (the jitter draws the whole wait).
  std::vector<std::uint64_t> expected(21, 500 * kMS);
  for (const std::uint64_t ms : {1000, 2000, 4000, 5000, 5000}) expected.push_back(ms * kMS);
  EXPECT_EQ(stream.sleeps, expected);
  EXPECT_EQ(stream.openedFor.size(), 27u);
  EXPECT_EQ(stream.resumedWith.size(), 1u);
}

// Two true answers from leaseRenewing() cost two polls of 20 ms, and the third look lets the open
// go ahead.
TEST_F(StreamReconnectTest, NoSocketOpensWhileTheLeaseIsRenewed) {
  Trial trial(executor_);
  BrokenStream& stream = trial.stream;
  stream.renewingChecks = 2;
  std::size_t sleepsBeforeOpen = 0;
  // The list of sleeps alone would not tell whether they came before the open, so the count is
  // taken at the moment of opening.
  stream.duringOpen = [&] { sleepsBeforeOpen = stream.sleeps.size(); };
  trial.reconnect->begin(kEpoch, false);
  executor_.runUntilIdle();
  EXPECT_EQ(sleepsBeforeOpen, 2u);
  EXPECT_EQ(stream.sleeps, (std::vector<std::uint64_t>{20 * kMS, 20 * kMS}));
  EXPECT_EQ(stream.openedFor.size(), 1u);
  EXPECT_EQ(stream.resumedWith.size(), 1u);
}

// Changes the recording or the attempt at a point where the coroutine is suspended. The outcome
// depends on the cause: a withdrawal ends without a report, a stopped capture gives up, a lost
// socket is tried again, and a stale epoch or a failed buffer fails the recording.
TEST_F(StreamReconnectTest, AnAttemptOvertakenMeanwhileEndsAsItsCauseSays) {
  // silent and givenUp both report no failure and resume nothing; givenUp also asks that a later
  // begin() start a new attempt.
  enum class End { silent, givenUp, retried, failed };
  struct Case {
    const char* name;
    std::function<void(BrokenStream&, StreamReconnect&)> script;
    End end;
    std::optional<Kind> failure;
    // This tells where the attempt ended. The drop follows a retryable failure and precedes the
    // wait, so a withdrawal in that wait counts 1, while one during the open or the read counts 0.
    int connectionDrops;  // by the retry's cleanup
  };
  const std::vector<Case> cases = {
      {"withdrawn during the open", [](auto& s, auto& r) { s.duringOpen = [&r] { r.withdraw(); }; },
       End::silent, std::nullopt, 0},
      {"withdrawn during a failing open",
       [](auto& s, auto& r) {
         s.openFailures = {connectionLost()};
         // The lost connection would normally be retried, but the attempt is gone by the time it
         // arrives, so not even the connection is dropped.
         s.duringOpen = [&r] { r.withdraw(); };
       },
       End::silent, std::nullopt, 0},
      {"withdrawn during the session read",
       [](auto& s, auto& r) { s.duringRead = [&r] { r.withdraw(); }; }, End::silent, std::nullopt,
       0},
      {"withdrawn during the wait after a failed open",
       [](auto& s, auto& r) {
         s.openFailures = {connectionLost()};
         // The withdrawal cancels the task, so the sleep throws CancellationError, which must not
         // show up as a failure of the recording.
         s.duringSleep = [&r] { r.withdraw(); };
       },
       End::silent, std::nullopt, 1},
      {"withdrawn during the wait for the lease renewal",
       [](auto& s, auto& r) {
         s.renewingChecks = 1;
         s.duringSleep = [&r] { r.withdraw(); };
       },
       End::silent, std::nullopt, 0},
      {"capture stopped after a failed open",
       [](auto& s, auto&) {
         s.openFailures = {connectionLost()};
         // The open still fails with a lost connection. The attempt drops the connection, waits,
         // and notices the missing capture at the top of the next round.
         s.duringOpen = [&s] { s.epoch.reset(); };
       },
       End::givenUp, std::nullopt, 1},
      {"epoch moved on after a failed open",
       [](auto& s, auto&) {
         s.openFailures = {connectionLost()};
         s.duringOpen = [&s] { s.epochCurrent = false; };
       },
       End::failed, Kind::staleEpoch, 1},
      {"buffer failed after a failed open",
       [](auto& s, auto&) {
         s.openFailures = {connectionLost()};
         s.duringOpen = [&s] { s.backlogFailure = captureFailure(Kind::ramLimit); };
       },
       End::failed, Kind::ramLimit, 1},
      {"buffer failed during the open",
       [](auto& s, auto&) {
         // Here the open succeeds, so the buffer failure comes from the check made while taking
         // the socket and ends the attempt with no drop and no wait.
         s.duringOpen = [&s] { s.backlogFailure = captureFailure(Kind::ramLimit); };
       },
       End::failed, Kind::ramLimit, 0},
      {"epoch moved on during the session read",
       [](auto& s, auto&) { s.duringRead = [&s] { s.epochCurrent = false; }; }, End::failed,
       Kind::staleEpoch, 0},
      {"socket replaced during the session read",
       [](auto& s, auto&) {
         s.duringRead = [&s] {
           // Cleared so that the second try's read leaves its socket alone; otherwise the attempt
           // would go on retrying.
           s.duringRead = nullptr;
           s.connected = std::make_shared<FakeAudioFlowSocket>();
         };
       },
       End::retried, std::nullopt, 1},
      {"a second request drops the socket just opened",
       [](auto& s, auto& r) {
         // The nested begin() finds an attempt in force and drops the new socket. Taking it then
         // fails with a retryable failure, and the same attempt opens a second one.
         s.duringOpen = [&s, &r] {
           s.duringOpen = nullptr;
           r.begin(kEpoch, true);
         };
       },
       End::retried, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trial trial(executor_);
    BrokenStream& stream = trial.stream;
    json reconciled = recordingSession();
    // These attempts reconcile, so the record needs checkpoints. An empty array is enough, and
    // without it the retried cases would end with invalidState.
    reconciled["stream_checkpoints"] = json::array();
    stream.reads = {reconciled};
    c.script(stream, *trial.reconnect);
    trial.reconnect->begin(kEpoch, true);
    executor_.runUntilIdle();
    EXPECT_FALSE(trial.reconnect->pending());
    EXPECT_FALSE(trial.reconnect->running());
    EXPECT_EQ(stream.connectionDrops, c.connectionDrops);
    EXPECT_EQ(stream.resumedWith.size(), c.end == End::retried ? 1u : 0u);
    if (c.end == End::failed) {
      EXPECT_EQ(stream.failureKind(), c.failure);
      // Changes made during the first open or its read must be noticed before another open.
      EXPECT_EQ(stream.openedFor.size(), 1u) << "no socket opens after the failure";
    } else {
      EXPECT_TRUE(stream.failures.empty());
    }
    if (c.end == End::retried) EXPECT_EQ(stream.openedFor.size(), 2u);
    if (c.end == End::givenUp) {
      // The next request starts afresh instead of only dropping sockets.
      stream.epoch = crypto::UUID::random();
      // The old hook would take the capture away again during the new open.
      stream.duringOpen = nullptr;
      trial.reconnect->begin(kEpoch, false);
      // One suspension for each of the two attempts; a request that just dropped the socket would
      // leave the count at 1.
      EXPECT_EQ(stream.suspends, 2);
      executor_.runUntilIdle();
      EXPECT_EQ(stream.resumedWith.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace norvale::stream_reconnect_test
