/*
 * Drives the coordinator through reports, retries, retirement and destruction on a ManualExecutor,
 * where time passes only when a test advances it. A ScriptedService decides how long a probe takes
 * and how it ends, and counts how far it got. The fixture wires both to a coordinator, together
 * with a `live` flag that plays the session binding and two callback counters. Tests usually start
 * with becomeUnavailable(), which leaves epoch 2, then call retry(2) for epoch 3 and advance the
 * clock past the probe's two seconds for epoch 4.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "base/log/LogCapture.h"
#include "features/session/connection/ConnectionLifecycleCoordinator.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRequestID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kChecking = "サーバーへの接続を確認しています。原稿はこの端末に保持しています。";
const std::string kLostMessage =
    "接続の確認が完了していません。通信中に接続が切れました。接続を確認して、もう一度お試しください"
    "。";

// The service as the probe sees it: each probe takes `duration` of virtual
// uptime, then succeeds or throws `outcome`.
struct ScriptedService {
  Nanoseconds duration = 2s;
  std::exception_ptr outcome;
  // False makes the probe run to its end although its task was cancelled, which is how a late
  // result reaches runProbe().
  bool honoursCancellation = true;
  int started = 0;
  // Counts waits that ran out, including those of a probe that then throws `outcome`; a cancelled
  // wait does not count.
  int finished = 0;
  int cancelled = 0;
};

// Takes the shared_ptr by value so that the coroutine frame keeps the service alive, whatever
// happens to the coordinator or the lambda that started it.
Task<void> probeOnce(std::shared_ptr<ScriptedService> service) {
  ++service->started;
  if (service->honoursCancellation) {
    try {
      co_await sleepFor(ClockKind::uptime, service->duration);
    } catch (const CancellationError&) {
      ++service->cancelled;
      // Passed on so that the probe ends as cancelled and `finished` stays untouched.
      throw;
    }
  } else {
    // Waits for a timer the task's cancellation does not reach.
    co_await CompletionAwaiter<void>(
        [duration = service->duration](Completion<void> completion, const TaskContext& context) {
          context.executor->postAfter(ClockKind::uptime, duration,
                                      [completion] { completion.resolve(); });
          return std::function<void()>();
        });
  }
  ++service->finished;
  // Read after the wait, so a test may still set the outcome while the probe is in flight.
  if (service->outcome) std::rethrow_exception(service->outcome);
}

class ConnectionLifecycleTest : public ::testing::Test {
 protected:
  ConnectionLifecycleTest() {
    // The `current` lambda reads `live` through the fixture, so a test ends the session by setting
    // the flag. The probe lambda holds its own shared_ptr to the service.
    coordinator = std::make_unique<ConnectionLifecycleCoordinator>(
        executor, [this] { return live; }, [service = service] { return probeOnce(service); });
    // A test that assigns its own onChange replaces this counter, and `changes` stands still from
    // then on.
    coordinator->onChange = [this] { ++changes; };
    coordinator->onRecovered = [this] { ++recoveries; };
  }

  // From a fresh fixture this leaves epoch 2 and one counted change. ASSERT_EQ returns from this
  // helper only; the calling test carries on after a failure.
  void becomeUnavailable() {
    coordinator->unavailable(TransportError(TransportErrorKind::networkConnectionLost));
    ASSERT_EQ(coordinator->phase(), "UNAVAILABLE");
  }

  // Declaration order matters: the coordinator comes last and is destroyed first, while the
  // executor its scope uses and the counters its callbacks write still exist.
  ManualExecutor executor;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  bool live = true;
  int changes = 0;
  int recoveries = 0;
  std::unique_ptr<ConnectionLifecycleCoordinator> coordinator;
};

TEST_F(ConnectionLifecycleTest, FreshSnapshotEqualsNeutral) {
  EXPECT_EQ(coordinator->snapshot(), ConnectionLifecycleCoordinator::neutral());
  EXPECT_EQ(ConnectionLifecycleCoordinator::neutral(), nlohmann::json({{"epoch", 1},
                                                                       {"phase", "IDLE"},
                                                                       {"busy", false},
                                                                       {"message", ""},
                                                                       {"errorCode", nullptr},
                                                                       {"httpStatus", nullptr},
                                                                       {"requestID", nullptr},
                                                                       {"canRetry", false}}));
}

// The phase moves for a lost link, an unreadable reply and an unavailable database. A refusal of
// the request or a cancellation leaves phase, epoch and callback count as they were.
TEST_F(ConnectionLifecycleTest, OnlyTransportFailuresMakeItUnavailable) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool moves;
  };
  const Case cases[] = {
      {"404 refusal", std::make_exception_ptr(HTTPFailure(404)), false},
      {"409 concurrent change", std::make_exception_ptr(HTTPFailure(409, "CONCURRENT_CHANGE")),
       false},
      {"cancelled request", std::make_exception_ptr(TransportError(TransportErrorKind::cancelled)),
       false},
      {"task cancellation", std::make_exception_ptr(CancellationError()), false},
      {"lost network",
       std::make_exception_ptr(TransportError(TransportErrorKind::networkConnectionLost)), true},
      {"unreadable reply", std::make_exception_ptr(HTTPFailure(0)), true},
      {"503 database", std::make_exception_ptr(HTTPFailure(503, "DATABASE_UNAVAILABLE")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new coordinator for each row, since a row that moves would hand UNAVAILABLE and epoch 2 to
    // the next one. Its probe is never called, because the loop calls no retry().
    ConnectionLifecycleCoordinator fresh(
        executor, [] { return true; }, [] { return Task<void>(); });
    int calls = 0;
    fresh.onChange = [&calls] { ++calls; };
    fresh.unavailable(c.error);
    EXPECT_EQ(fresh.phase(), c.moves ? "UNAVAILABLE" : "IDLE");
    EXPECT_EQ(fresh.epoch(), c.moves ? 2 : 1);
    EXPECT_EQ(calls, c.moves ? 1 : 0);
    EXPECT_EQ(fresh.snapshot()["canRetry"], c.moves);
  }
}

TEST_F(ConnectionLifecycleTest, UnavailableSnapshotCarriesTheFailure) {
  // 500 INTERNAL_ERROR counts as transport, and the check-code suffix appears because
  // unavailable() describes with IncludeHTTPMetadataInMessage::yes.
  coordinator->unavailable(HTTPFailure(500, "INTERNAL_ERROR", kRequestID));
  EXPECT_EQ(
      coordinator->snapshot(),
      nlohmann::json(
          {{"epoch", 2},
           {"phase", "UNAVAILABLE"},
           {"busy", false},
           {"message", std::string("接続の確認が完了していません。通信を完了できず、原因を確認"
                                   "できませんでした。接続を確認して、もう一度お試しください。"
                                   "（確認コード: INTERNAL_ERROR / HTTP 500 / request_id: ") +
                           kRequestID + "）"},
           {"errorCode", "CONNECTION_FAILED"},
           {"httpStatus", 500},
           {"requestID", kRequestID},
           {"canRetry", true}}));
  // A second transport failure replaces the first and advances the epoch.
  coordinator->unavailable(TransportError(TransportErrorKind::networkConnectionLost));
  nlohmann::json snapshot = coordinator->snapshot();
  EXPECT_EQ(snapshot["epoch"], 3);
  EXPECT_EQ(snapshot["message"], kLostMessage);
  // Back to null after the 500 above: the second failure replaces the first as a whole and
  // inherits no status from it.
  EXPECT_EQ(snapshot["httpStatus"], nullptr);
  EXPECT_EQ(changes, 2);
  // No probe starts on its own.
  executor.advance(1h);
  EXPECT_EQ(service->started, 0);
}

// Success out of UNAVAILABLE moves epoch 2 to 3 and clears the failure. The same report while
// REACHABLE returns early, so neither the epoch nor the callback count moves.
TEST_F(ConnectionLifecycleTest, ObservedSuccessChangesOnlyWhenNotReachable) {
  becomeUnavailable();
  coordinator->observedSuccess();
  EXPECT_EQ(coordinator->phase(), "REACHABLE");
  EXPECT_EQ(coordinator->epoch(), 3);
  EXPECT_EQ(coordinator->snapshot()["errorCode"], nullptr);
  EXPECT_EQ(coordinator->snapshot()["message"], "");
  coordinator->observedSuccess();
  EXPECT_EQ(coordinator->epoch(), 3);
  EXPECT_EQ(changes, 2);
  // An ordinary success announces no recovery; that callback belongs to a probe.
  EXPECT_EQ(recoveries, 0);
}

// Follows one successful attempt: UNAVAILABLE at epoch 2, CHECKING at 3, REACHABLE at 4, with
// onChange called at each of the three and onRecovered once at the end.
TEST_F(ConnectionLifecycleTest, RetryProbesAndRecovers) {
  becomeUnavailable();
  coordinator->retry(2);
  nlohmann::json checking = coordinator->snapshot();
  EXPECT_EQ(checking["phase"], "CHECKING");
  EXPECT_EQ(checking["epoch"], 3);
  EXPECT_EQ(checking["busy"], true);
  EXPECT_EQ(checking["message"], kChecking);
  EXPECT_EQ(checking["errorCode"], nullptr);
  EXPECT_EQ(checking["canRetry"], false);
  // The probe runs as a later job on the main executor, not inside retry().
  EXPECT_EQ(service->started, 0);
  executor.runUntilIdle();
  EXPECT_EQ(service->started, 1);

  // The probe began waiting at the runUntilIdle() above, so after 1999 ms of its two seconds it
  // still hangs, and one more millisecond completes it.
  executor.advance(1999ms);
  EXPECT_EQ(coordinator->phase(), "CHECKING");
  EXPECT_EQ(recoveries, 0);
  executor.advance(1ms);
  EXPECT_EQ(coordinator->phase(), "REACHABLE");
  EXPECT_EQ(coordinator->epoch(), 4);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(recoveries, 1);
  EXPECT_EQ(coordinator->snapshot()["busy"], false);
  // The flight is over: ordinary reports count again.
  coordinator->unavailable(TransportError(TransportErrorKind::timedOut));
  EXPECT_EQ(coordinator->phase(), "UNAVAILABLE");
}

// The shell keeps its connection slot while the coordinator's number and
// canRetry() stand: each step that changes the snapshot moves one of them,
// and a step the coordinator ignores moves neither.
TEST_F(ConnectionLifecycleTest, TheNumberAndTheRetryOfferMoveExactlyWhenTheSnapshotDoes) {
  struct Step {
    const char* name;
    std::function<void()> run;
  };
  // The steps build on each other: each starts in the state the one before it left, so moving or
  // removing one changes what the later ones test and the count of 9 below.
  const std::vector<Step> steps = {
      {"success while idle", [&] { coordinator->observedSuccess(); }},
      {"success while reachable", [&] { coordinator->observedSuccess(); }},
      {"a refusal", [&] { coordinator->unavailable(HTTPFailure(404)); }},
      {"a lost connection",
       [&] {
         coordinator->unavailable(TransportError(TransportErrorKind::networkConnectionLost));
       }},
      {"another while unavailable",
       [&] { coordinator->unavailable(TransportError(TransportErrorKind::timedOut)); }},
      {"the binding goes", [&] { live = false; }},
      {"a retry of a stale binding", [&] { coordinator->retry(coordinator->epoch()); }},
      {"the binding is back", [&] { live = true; }},
      {"a retry of an old epoch", [&] { coordinator->retry(coordinator->epoch() - 1); }},
      {"a retry",
       [&] {
         // Set before the advance that runs the probe. This step itself only reaches CHECKING, as
         // the executor is not run here.
         service->outcome = std::make_exception_ptr(TransportError(TransportErrorKind::timedOut));
         coordinator->retry(coordinator->epoch());
       }},
      {"a report during the probe", [&] { coordinator->observedSuccess(); }},
      {"the probe fails", [&] { executor.advance(2s); }},
      {"a retry that recovers",
       [&] {
         service->outcome = nullptr;
         coordinator->retry(coordinator->epoch());
         executor.advance(2s);
       }},
      {"retired", [&] { coordinator->retire(); }},
      {"a report after retiring",
       [&] { coordinator->unavailable(TransportError(TransportErrorKind::timedOut)); }},
  };
  nlohmann::json snapshot = coordinator->snapshot();
  std::uint64_t revision = coordinator->snapshotRevision();
  bool canRetry = coordinator->canRetry();
  int moved = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    const nlohmann::json now = coordinator->snapshot();
    EXPECT_EQ(now.at("canRetry").get<bool>(), coordinator->canRetry());
    const bool keyStands =
        coordinator->snapshotRevision() == revision && coordinator->canRetry() == canRetry;
    // Holds in both directions: a snapshot that changed under an unmoved key fails, and so does a
    // key that moved for an unchanged snapshot.
    EXPECT_EQ(keyStands, now == snapshot);
    if (now != snapshot) ++moved;
    snapshot = now;
    revision = coordinator->snapshotRevision();
    canRetry = coordinator->canRetry();
  }
  // The walk really went through the changes it names.
  EXPECT_EQ(moved, 9);
}

// The journal shows when the service was lost, once per loss: reports and
// failed probes while it stays unreachable add nothing.
TEST_F(ConnectionLifecycleTest, EachLossOfTheServiceIsLoggedOnce) {
  log::LogCaptureForTesting capture;
  // Filters by domain and level as well as text, so a line logged at another level does not count.
  const auto lossLines = [&] {
    int count = 0;
    for (const auto& line : capture.matching("the service became unreachable"))
      if (line.domain == "session" && line.level == log::Level::warning) ++count;
    return count;
  };
  becomeUnavailable();
  coordinator->unavailable(TransportError(TransportErrorKind::timedOut));
  EXPECT_EQ(lossLines(), 1);

  service->outcome = std::make_exception_ptr(TransportError(TransportErrorKind::timedOut));
  // This failed probe goes from CHECKING back to UNAVAILABLE; recordUnavailable() exempts CHECKING
  // from the log because a retry starts from a loss already logged.
  coordinator->retry(coordinator->epoch());
  executor.runUntilIdle();
  executor.advance(2s);
  ASSERT_EQ(coordinator->phase(), "UNAVAILABLE");
  EXPECT_EQ(lossLines(), 1);

  service->outcome = nullptr;
  coordinator->retry(coordinator->epoch());
  executor.runUntilIdle();
  executor.advance(2s);
  ASSERT_EQ(coordinator->phase(), "REACHABLE");
  becomeUnavailable();
  // REACHABLE lay in between, so this is a new loss and adds a second line.
  EXPECT_EQ(lossLines(), 2);
}

// onChange is replaced after retry() has announced CHECKING, so it first runs when the probe
// succeeds. It ends the session there, and runProbe() asks current_() again before it would call
// onRecovered.
TEST_F(ConnectionLifecycleTest, NoRecoveryCallbackWhenTheChangeCallbackEndsTheSession) {
  becomeUnavailable();
  coordinator->retry(2);
  coordinator->onChange = [this] { live = false; };
  executor.advance(2s);
  EXPECT_EQ(coordinator->phase(), "REACHABLE");
  EXPECT_EQ(recoveries, 0);
}

// unavailable() would ignore a 404, but a failed probe has to end CHECKING somehow, so runProbe()
// records it without asking isTransport().
TEST_F(ConnectionLifecycleTest, FailedProbeIsRecordedEvenWhenNotTransport) {
  service->outcome = std::make_exception_ptr(HTTPFailure(404, std::nullopt, kRequestID));
  becomeUnavailable();
  coordinator->retry(coordinator->epoch());
  executor.advance(2s);
  nlohmann::json snapshot = coordinator->snapshot();
  EXPECT_EQ(snapshot["phase"], "UNAVAILABLE");
  EXPECT_EQ(snapshot["epoch"], 4);
  EXPECT_EQ(snapshot["errorCode"], "CONNECTION_FAILED");
  EXPECT_EQ(snapshot["httpStatus"], 404);
  EXPECT_EQ(snapshot["requestID"], kRequestID);
  EXPECT_EQ(snapshot["canRetry"], true);
  EXPECT_EQ(recoveries, 0);
  // And it can be retried again from there.
  service->outcome = nullptr;
  coordinator->retry(4);
  executor.advance(2s);
  EXPECT_EQ(coordinator->phase(), "REACHABLE");
  EXPECT_EQ(service->started, 2);
}

// An attempt starts only from UNAVAILABLE and with the exact epoch; lower and higher numbers are
// both refused without moving anything.
TEST_F(ConnectionLifecycleTest, RetryNeedsTheCurrentEpochAndUnavailablePhase) {
  coordinator->retry(1);  // IDLE
  EXPECT_EQ(coordinator->phase(), "IDLE");
  becomeUnavailable();
  coordinator->retry(1);  // stale epoch
  coordinator->retry(3);  // future epoch
  EXPECT_EQ(coordinator->phase(), "UNAVAILABLE");
  EXPECT_EQ(coordinator->epoch(), 2);

  // Two retries with the same epoch start one probe.
  coordinator->retry(2);
  coordinator->retry(2);
  executor.advance(2s);
  EXPECT_EQ(service->started, 1);
  // Epoch 2 went to 3 for CHECKING and to 4 for REACHABLE; a second probe would show here and in
  // `started`.
  EXPECT_EQ(coordinator->epoch(), 4);

  coordinator->observedSuccess();  // already REACHABLE
  // The epoch matches this time, so it is the phase alone that refuses.
  coordinator->retry(4);
  EXPECT_EQ(coordinator->phase(), "REACHABLE");
}

TEST_F(ConnectionLifecycleTest, OrdinaryReportsAreIgnoredDuringAProbe) {
  becomeUnavailable();
  coordinator->retry(2);
  executor.runUntilIdle();
  coordinator->observedSuccess();
  coordinator->unavailable(TransportError(TransportErrorKind::timedOut));
  EXPECT_EQ(coordinator->phase(), "CHECKING");
  EXPECT_EQ(coordinator->epoch(), 3);
  // Differs from the timedOut reported during the flight, so the errorCode below tells whose
  // failure was recorded.
  service->outcome = std::make_exception_ptr(TransportError(TransportErrorKind::cannotFindHost));
  executor.advance(2s);
  EXPECT_EQ(coordinator->snapshot()["errorCode"], "CONNECTION_NAME_UNRESOLVED");
}

// Retired halfway through the probe. The epoch still moves, from 3 to 4, so the page sees a new
// state although no callback announces it.
TEST_F(ConnectionLifecycleTest, RetireCancelsTheProbeAndDropsItsResult) {
  becomeUnavailable();
  coordinator->retry(2);
  executor.advance(1s);
  coordinator->retire();
  EXPECT_EQ(coordinator->snapshot(), nlohmann::json({{"epoch", 4},
                                                     {"phase", "IDLE"},
                                                     {"busy", false},
                                                     {"message", ""},
                                                     {"errorCode", nullptr},
                                                     {"httpStatus", nullptr},
                                                     {"requestID", nullptr},
                                                     {"canRetry", false}}));
  executor.advance(1h);
  EXPECT_EQ(service->cancelled, 1);
  EXPECT_EQ(service->finished, 0);
  EXPECT_EQ(changes, 2);  // retire() itself does not call onChange
  EXPECT_EQ(recoveries, 0);
  EXPECT_EQ(coordinator->phase(), "IDLE");

  // A retired coordinator ignores everything.
  coordinator->unavailable(TransportError(TransportErrorKind::timedOut));
  coordinator->observedSuccess();
  coordinator->retry(4);
  EXPECT_EQ(coordinator->epoch(), 4);
  EXPECT_EQ(coordinator->phase(), "IDLE");
}

// Cancellation does not reach this probe, so it finishes after the retirement. The flight token is
// gone by then, and runProbe() returns before touching phase, epoch or callbacks.
TEST_F(ConnectionLifecycleTest, ProbeFinishingAfterRetireChangesNothing) {
  service->honoursCancellation = false;
  becomeUnavailable();
  coordinator->retry(2);
  executor.advance(1s);
  coordinator->retire();
  executor.advance(5s);
  EXPECT_EQ(service->finished, 1);
  EXPECT_EQ(coordinator->phase(), "IDLE");
  EXPECT_EQ(coordinator->epoch(), 4);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(recoveries, 0);
}

// Nothing cancels the probe here; it finishes and is turned away because current_() answers false.
// The phase therefore rests at CHECKING and epoch 3.
TEST_F(ConnectionLifecycleTest, ProbeFinishingAfterSessionChangedIsDropped) {
  becomeUnavailable();
  coordinator->retry(2);
  executor.advance(1s);
  live = false;
  executor.advance(5s);
  EXPECT_EQ(service->finished, 1);
  EXPECT_EQ(coordinator->phase(), "CHECKING");
  EXPECT_EQ(coordinator->epoch(), 3);
  EXPECT_EQ(recoveries, 0);
  EXPECT_EQ(coordinator->snapshot()["canRetry"], false);
}

TEST_F(ConnectionLifecycleTest, NoProbeWhenTheChangeCallbackEndsTheSession) {
  becomeUnavailable();
  // Installed after the loss was reported, so it first runs inside retry(), between the move to
  // CHECKING and the start of the probe.
  coordinator->onChange = [this] { live = false; };
  coordinator->retry(2);
  executor.advance(1h);
  EXPECT_EQ(service->started, 0);
  EXPECT_EQ(coordinator->phase(), "CHECKING");

  // The same when the callback retires the coordinator.
  ConnectionLifecycleCoordinator other(
      executor, [] { return true; }, [s = service] { return probeOnce(s); });
  other.unavailable(TransportError(TransportErrorKind::timedOut));
  // Retires from inside the running onChange, which also clears that very callback. retry() then
  // finds its token gone and spawns nothing.
  other.onChange = [&other] { other.retire(); };
  other.retry(2);
  executor.advance(1h);
  EXPECT_EQ(service->started, 0);
  EXPECT_EQ(other.phase(), "IDLE");
}

// A stale binding blocks reports and retries alike. After the loss, dropping `live` withdraws
// canRetry at once, though phase and epoch stay.
TEST_F(ConnectionLifecycleTest, ReportsAreIgnoredOnceTheSessionIsNotCurrent) {
  live = false;
  coordinator->unavailable(TransportError(TransportErrorKind::timedOut));
  coordinator->observedSuccess();
  EXPECT_EQ(coordinator->epoch(), 1);
  live = true;
  becomeUnavailable();
  live = false;
  EXPECT_EQ(coordinator->snapshot()["canRetry"], false);
  coordinator->retry(2);
  EXPECT_EQ(coordinator->phase(), "UNAVAILABLE");
}

TEST_F(ConnectionLifecycleTest, DestroyingTheCoordinatorEndsItsProbe) {
  becomeUnavailable();
  coordinator->retry(2);
  executor.advance(1s);
  // The fixture's own shared_ptr keeps the service, so its counters can be read after the
  // coordinator is gone.
  coordinator.reset();
  executor.advance(1h);
  EXPECT_EQ(service->finished, 0);
  EXPECT_EQ(recoveries, 0);
}

// retry() only queues the probe; destroying the coordinator before the executor runs must drop
// that queued start as well.
TEST_F(ConnectionLifecycleTest, DestroyedBeforeTheProbeStartsMakesNoProbe) {
  becomeUnavailable();
  coordinator->retry(2);
  coordinator.reset();
  executor.advance(1h);
  EXPECT_EQ(service->started, 0);
}

}  // namespace
}  // namespace norvale
