/*
 * Drives a supervisor on a manual executor against a scripted journal and driver, and checks three
 * things: the snapshot it holds as current, its replies to START and STATUS, and the failures it
 * raises. Fixture owns all the parts; send() starts a request as a coroutine and hands back an
 * Outcome that fills in once the request settles. A test opens the supervisor, sends requests,
 * answers the gate a call waits at, and then runs the executor, since the effects of an answer
 * show up only after that run. Time moves only when a test moves it, so deadlines are hit exactly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "base/async/TaskScope.h"
#include "base/async/TaskTesting.h"
#include "features/local-backend/records/LocalBackendAdmissionBudgetFailure.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendRecordsForTesting.h"
#include "features/local-backend/supervisor/LocalBackendSupervisor.h"
#include "features/local-backend/supervisor/LocalBackendSupervisorForTesting.h"

namespace norvale {
namespace supervisor_test {

using namespace std::chrono_literals;
using Phase = LocalBackendOperationPhase;
using Stage = LocalBackendStage;
using Code = LocalBackendErrorCode;
using Action = LocalBackendRequest::Action;

// The id start() uses by default. It must differ from kOtherOperation, because the tests tell a
// repeated START from a competing one by this id alone.
constexpr const char* kOperation = "fedcba98-7654-4321-8fed-cba987654321";
constexpr const char* kOtherOperation = "0f0e0d0c-0b0a-4908-8706-050403020100";
constexpr const char* kRuntime = "abcdefab-cdef-4abc-8def-abcdefabcdef";

// What became of one request. The test and the request's coroutine share it, and done is set last,
// after either reply or error.
struct Outcome {
  std::optional<LocalBackendReply> reply;
  std::exception_ptr error;
  bool done = false;

  // Only for a request answered with an operation. value() throws while the request still waits or
  // after it failed, so a premature read fails the test.
  const LocalBackendOperationSnapshot& snapshot() const {
    return reply.value().asOperation()->snapshot;
  }
  // An exception_ptr does not show its type, so the error is rethrown to be caught as Failure.
  // Empty means no error yet, success, or an error of another type; a comparison with an expected
  // kind fails in all three cases.
  template <class Failure>
  std::optional<typename Failure::Kind> failure() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const Failure& f) {
      return f.kind();
    } catch (...) {
    }
    return std::nullopt;
  }
};

// The order of members matters: stepped refers to executor, and clock is made from stepped.
// requests comes last so that it is destroyed first, while the supervisor its coroutines refer to
// still exists.
class Fixture {
 public:
  ManualExecutor executor;
  SteppedClockForTesting stepped{executor};
  LocalBackendSupervisorClock clock = stepped.clock();
  std::shared_ptr<ScriptedJournalForTesting> journal =
      std::make_shared<ScriptedJournalForTesting>();
  std::shared_ptr<ScriptedDriverForTesting> driver = std::make_shared<ScriptedDriverForTesting>();
  LocalBackendVerifiedInstallation installation = installationForTesting();
  // Null until open() has succeeded; send() dereferences it without a check.
  std::unique_ptr<LocalBackendSupervisor> supervisor;
  TaskScope requests{executor};

  const std::string& digest() const { return installation.descriptor().sha256(); }

  void open() {
    // Runs the executor until opening ends, so a failure to open is thrown from here. The
    // admission is made afresh on each call, so earlier clock jumps do not count against it. On a
    // second call the new supervisor is open before the old one is destroyed.
    supervisor = runTaskForTesting(
        executor, LocalBackendSupervisor::open(executor, installation, journal, driver,
                                               LocalBackendAdmissionContext::publicRead(clock)));
  }

  // Each call draws a new request id, so two STARTs of one operation are separate requests that
  // agree in operation and digest.
  LocalBackendRequest start(const char* operation = kOperation) {
    return LocalBackendRequest::make(crypto::UUID::random().lowercaseString(),
                                     kInstallationIDForTesting, Action::start, operation, digest());
  }
  // Without an operation the request asks for whatever is current; with one, the supervisor
  // refuses if that is not the operation it reports.
  LocalBackendRequest status(std::optional<std::string> operation = std::nullopt) {
    return LocalBackendRequest::make(crypto::UUID::random().lowercaseString(),
                                     kInstallationIDForTesting, Action::status, operation,
                                     std::nullopt);
  }

  // Returns when the executor has nothing left to do. If done is still false, the request is
  // waiting for a gate or for time to pass.
  std::shared_ptr<Outcome> send(LocalBackendRequest request) {
    auto outcome = std::make_shared<Outcome>();
    // The admission is stamped with the clock's present reading, so the request's time limits
    // count from this call.
    auto admission = LocalBackendAdmissionContext::received(request, clock);
    // The lambda captures nothing on purpose. It is a temporary that dies with this statement,
    // while parameters are kept in the coroutine's frame across suspensions. The supervisor is
    // passed by reference and must outlive the request.
    requests.spawn([](LocalBackendSupervisor& supervisor, LocalBackendRequest request,
                      LocalBackendAdmissionContext admission,
                      std::shared_ptr<Outcome> outcome) -> Task<void> {
      try {
        outcome->reply =
            co_await (request.action() == Action::start ? supervisor.start(request, admission)
                                                        : supervisor.status(request, admission));
      } catch (...) {
        // Kept for failure() to examine, so a refusal is a result a test can compare and does not
        // escape the coroutine.
        outcome->error = std::current_exception();
      }
      outcome->done = true;
    }(*supervisor, request, admission, outcome));
    executor.runUntilIdle();
    return outcome;
  }

  // Open, START, and the journal reserves: the run is in the driver's hands.
  std::shared_ptr<Outcome> running() {
    open();
    auto reply = send(start());
    // answer() throws when no reserve call is waiting, so it has to follow send(), which runs the
    // executor far enough for the supervisor to reach the journal.
    journal->reserves.answer(LocalBackendReservation{LocalBackendReservation::Reserved{}});
    executor.runUntilIdle();
    return reply;
  }

  // A snapshot of the very operation the driver was handed, so that its ids and digest match the
  // attempt. value() throws while the driver has none; call running() first.
  LocalBackendOperationSnapshot attemptSnapshot(Phase phase, Stage stage, std::optional<Code> code,
                                                std::optional<std::string> runtime,
                                                bool cleanup = false) {
    return driver->running.value().snapshot(phase, stage, code, std::move(runtime), cleanup);
  }
  // Needs no attempt, so it serves for journal contents and receipts. Without otherDigest it
  // carries the installation's own digest.
  LocalBackendOperationSnapshot snapshotOf(const char* operation, Phase phase, Stage stage,
                                           std::optional<Code> code,
                                           std::optional<std::string> runtime, bool cleanup,
                                           std::optional<std::string> otherDigest = {}) {
    return LocalBackendOperationSnapshot::make(kInstallationIDForTesting,
                                               otherDigest.value_or(digest()), operation, phase,
                                               stage, code, std::move(runtime), cleanup);
  }
  // Moves the executor's time, which fires due timers and shows in the clock as well.
  // stepped.jump() shifts only the clock's reading, so a deadline can have passed without its
  // timer having fired.
  void advance(std::chrono::nanoseconds duration) { executor.advance(duration); }
};

// The part of a snapshot that a row checks; the operation id and the cleanup flag are not
// compared.
struct Expected {
  Phase phase;
  Stage stage;
  std::optional<Code> code;
  std::optional<std::string> runtime;
};

TEST(LocalBackendSupervisor, ChangesOfCurrent) {
  struct Row {
    const char* event;
    // Must leave the fixture open, because the loop below reads the supervisor after it.
    std::function<void(Fixture&)> drive;
    Expected expected;
  };
  const Row rows[] = {
      {"open, journal empty",
       [](Fixture& f) { f.open(); },
       {Phase::idle, Stage::service, std::nullopt, std::nullopt}},
      {"open, journal READY_OWNED of this descriptor",
       [](Fixture& f) {
         // Set before open(), which is when the journal is loaded. A ready server from an earlier
         // supervisor is not adopted: its runtime id is kept, but the phase becomes
         // recoveryRequired.
         f.journal->loaded =
             f.snapshotOf(kOperation, Phase::readyOwned, Stage::api, std::nullopt, kRuntime, false);
         f.open();
       },
       {Phase::recoveryRequired, Stage::exclusion, Code::recoveryRequired, kRuntime}},
      {"open, settled FAILED receipt of another descriptor",
       [](Fixture& f) {
         // The failure is settled and its cleanup confirmed, yet the digest of 64 f characters is
         // not this installation's, so it still calls for recovery.
         f.journal->loaded =
             f.snapshotOf(kOperation, Phase::failed, Stage::image, Code::startFailed, std::nullopt,
                          true, std::string(64, 'f'));
         f.open();
       },
       {Phase::recoveryRequired, Stage::exclusion, Code::recoveryRequired, std::nullopt}},
      {"START admitted, reservation open",
       [](Fixture& f) {
         f.open();
         f.send(f.start());
       },
       {Phase::idle, Stage::service, std::nullopt, std::nullopt}},
      {"reserved",
       [](Fixture& f) { f.running(); },
       {Phase::starting, Stage::exclusion, std::nullopt, std::nullopt}},
      {"usable existing settled FAILED receipt",
       [](Fixture& f) {
         f.open();
         f.send(f.start());
         // The receipt becomes current as it stands, with its own stage and code.
         f.journal->reserves.answer(LocalBackendReservation{LocalBackendReservation::Existing{
             f.snapshotOf(kOperation, Phase::failed, Stage::database, Code::startFailed,
                          std::nullopt, true)}});
         f.executor.runUntilIdle();
       },
       {Phase::failed, Stage::database, Code::startFailed, std::nullopt}},
      {"usable occupied by another running operation",
       [](Fixture& f) {
         f.open();
         f.send(f.start());
         // The other operation's runtime id is carried over, so the report still points to the
         // server that is in the way.
         f.journal->reserves.answer(
             LocalBackendReservation{LocalBackendReservation::Occupied{f.snapshotOf(
                 kOtherOperation, Phase::readyOwned, Stage::api, std::nullopt, kRuntime, false)}});
         f.executor.runUntilIdle();
       },
       {Phase::recoveryRequired, Stage::exclusion, Code::recoveryRequired, kRuntime}},
      {"occupied by a snapshot that allows a new start (unusable)",
       [](Fixture& f) {
         f.open();
         f.send(f.start());
         // A failure with confirmed cleanup blocks nothing, so it contradicts the claim of being
         // occupied. The supervisor trusts neither and reports unknown.
         f.journal->reserves.answer(LocalBackendReservation{LocalBackendReservation::Occupied{
             f.snapshotOf(kOtherOperation, Phase::failed, Stage::api, Code::startFailed,
                          std::nullopt, true)}});
         f.executor.runUntilIdle();
       },
       {Phase::unknown, Stage::exclusion, Code::startUnknown, std::nullopt}},
      {"reservation fails",
       [](Fixture& f) {
         f.open();
         f.send(f.start());
         f.journal->reserves.fail();
         f.executor.runUntilIdle();
       },
       {Phase::unknown, Stage::exclusion, Code::startUnknown, std::nullopt}},
      {"reservation answered after the active deadline",
       [](Fixture& f) {
         f.open();
         f.send(f.start());
         f.journal->reserves.answer(LocalBackendReservation{LocalBackendReservation::Reserved{}});
         // The answer is given first but reaches the supervisor only in the run below, when the
         // clock already reads 121 seconds later. The executor's time stands still, so it is the
         // check on the late answer that settles this, not a timer.
         f.stepped.jump(121);
         f.executor.runUntilIdle();
       },
       {Phase::unknown, Stage::exclusion, Code::startUnknown, std::nullopt}},
      {"whole deadline while reserving",
       [](Fixture& f) {
         f.open();
         f.send(f.start());
         // Here the reserve call is never answered; the deadline itself has to end the attempt.
         f.advance(160s);
       },
       {Phase::unknown, Stage::exclusion, Code::startUnknown, std::nullopt}},
      {"progress report",
       [](Fixture& f) {
         f.running();
         f.driver->progress({Stage::image});
         // A report is queued for the executor, so current changes only once it runs.
         f.executor.runUntilIdle();
       },
       {Phase::starting, Stage::image, std::nullopt, std::nullopt}},
      {"run fails",
       [](Fixture& f) {
         f.running();
         f.driver->progress({Stage::database});
         f.executor.runUntilIdle();
         // The failure carries no snapshot, so the stage last reported, database, is what remains.
         f.driver->runs.fail();
         f.executor.runUntilIdle();
       },
       {Phase::unknown, Stage::database, Code::startUnknown, std::nullopt}},
      {"run returns STARTING",
       [](Fixture& f) {
         f.running();
         // STARTING is no valid end of a run. The returned snapshot is discarded whole: the row
         // expects neither its api stage nor its runtime id.
         f.driver->runs.answer(
             f.attemptSnapshot(Phase::starting, Stage::api, std::nullopt, kRuntime));
         f.executor.runUntilIdle();
       },
       {Phase::unknown, Stage::exclusion, Code::startUnknown, std::nullopt}},
      {"result after the whole deadline",
       [](Fixture& f) {
         f.running();
         // Past the whole deadline a result is no longer recorded and READY_OWNED is not adopted,
         // but its stage and runtime id are kept so that the server can still be traced.
         f.stepped.jump(160);
         f.driver->runs.answer(
             f.attemptSnapshot(Phase::readyOwned, Stage::readiness, std::nullopt, kRuntime));
         f.executor.runUntilIdle();
         EXPECT_TRUE(f.journal->recorded.empty());
       },
       {Phase::unknown, Stage::readiness, Code::startUnknown, kRuntime}},
      {"result recorded in time",
       [](Fixture& f) {
         f.running();
         f.driver->runs.answer(
             f.attemptSnapshot(Phase::readyOwned, Stage::readiness, std::nullopt, kRuntime));
         f.executor.runUntilIdle();
         EXPECT_EQ(f.journal->recorded.size(), 1u);
         // The whole deadline no longer applies to a ready server.
         f.advance(170s);
       },
       {Phase::readyOwned, Stage::readiness, std::nullopt, kRuntime}},
      {"recording fails",
       [](Fixture& f) {
         f.journal->recordAtOnce = false;
         f.running();
         // Cleanup is not confirmed and a runtime id is present, so after the failed write the
         // stage becomes cleanup. In the next row cleanup is confirmed, and the image stage stays.
         f.driver->runs.answer(f.attemptSnapshot(Phase::failed, Stage::image,
                                                 Code::imageUnavailable, kRuntime, false));
         f.executor.runUntilIdle();
         f.journal->records.fail();
         f.executor.runUntilIdle();
       },
       {Phase::unknown, Stage::cleanup, Code::startUnknown, kRuntime}},
      {"recording succeeds after the deadline",
       [](Fixture& f) {
         f.journal->recordAtOnce = false;
         f.running();
         f.driver->runs.answer(f.attemptSnapshot(Phase::failed, Stage::image,
                                                 Code::imageUnavailable, std::nullopt, true));
         f.executor.runUntilIdle();
         // The write itself succeeds, but at 161 seconds it is too late to count, so the FAILED
         // result is not reported as settled.
         f.stepped.jump(161);
         f.journal->records.answer();
         f.executor.runUntilIdle();
       },
       {Phase::unknown, Stage::image, Code::startUnknown, std::nullopt}},
      {"whole deadline of the running attempt",
       [](Fixture& f) {
         f.running();
         f.driver->progress({Stage::api});
         f.advance(160s);
       },
       {Phase::unknown, Stage::api, Code::startUnknown, std::nullopt}},
      {"READY_OWNED observed FAILED while it is being recorded",
       [](Fixture& f) {
         f.running();
         f.driver->runs.answer(
             f.attemptSnapshot(Phase::readyOwned, Stage::readiness, std::nullopt, kRuntime));
         f.executor.runUntilIdle();
         // Switched only now, so that the run's result was recorded at once and just the
         // observation's record is left waiting.
         f.journal->recordAtOnce = false;
         f.send(f.status());
         // The observation names no runtime, but the row expects kRuntime: until the failure is on
         // record, current is unknown and keeps the id of the ready server.
         f.driver->observations.answer(
             f.attemptSnapshot(Phase::failed, Stage::api, Code::readinessFailed, std::nullopt));
         f.executor.runUntilIdle();
       },
       {Phase::unknown, Stage::api, Code::startUnknown, kRuntime}},
  };
  for (const Row& row : rows) {
    // A new fixture for each row, so no journal content, gate or clock offset carries over.
    Fixture f;
    row.drive(f);
    const LocalBackendOperationSnapshot& current = f.supervisor->current();
    EXPECT_EQ(current.phase(), row.expected.phase) << row.event;
    EXPECT_EQ(current.stage(), row.expected.stage) << row.event;
    EXPECT_EQ(current.errorCode(), row.expected.code) << row.event;
    EXPECT_EQ(current.runtimeID(), row.expected.runtime) << row.event;
  }
}

TEST(LocalBackendSupervisor, StartRepliesAndRefusals) {
  Fixture f;
  f.open();
  auto first = f.send(f.start());
  EXPECT_FALSE(first->done);  // answered once the reservation settles
  // A competing START is refused while the reservation is open; it is not queued behind the first.
  auto second = f.send(f.start(kOtherOperation));
  EXPECT_EQ(second->failure<LocalBackendCoreFailure>(),
            LocalBackendCoreFailure::Kind::reservationPending);
  // A repeated START of the reported operation is answered at once, even
  // while reserving: here `current` has no operation yet, so it is refused too.
  f.journal->reserves.answer(LocalBackendReservation{LocalBackendReservation::Reserved{}});
  f.executor.runUntilIdle();
  ASSERT_TRUE(first->done);
  EXPECT_EQ(first->snapshot().phase(), Phase::starting);
  EXPECT_EQ(first->snapshot().stage(), Stage::exclusion);
  // Same operation, new request id: answered with current, without a second reservation or run, as
  // the two counters below show.
  auto repeated = f.send(f.start());
  ASSERT_TRUE(repeated->done);
  EXPECT_EQ(repeated->snapshot(), f.supervisor->current());
  EXPECT_EQ(f.journal->reserveCalls, 1);
  EXPECT_EQ(f.driver->runCalls, 1);
  // Another operation while one runs: answered with `current`, nothing started.
  auto other = f.send(f.start(kOtherOperation));
  ASSERT_TRUE(other->done);
  EXPECT_EQ(other->snapshot().operationID(), kOperation);
  EXPECT_EQ(f.journal->reserveCalls, 1);

  // Only the digest is wrong. With the right one this request would be answered with current, as
  // the one before it was, so the digest is checked even while an operation runs.
  auto wrongDigest =
      LocalBackendRequest::make(crypto::UUID::random().lowercaseString(), kInstallationIDForTesting,
                                Action::start, kOtherOperation, std::string(64, 'e'));
  EXPECT_EQ(f.send(wrongDigest)->failure<LocalBackendCoreFailure>(),
            LocalBackendCoreFailure::Kind::contextMismatch);
}

TEST(LocalBackendSupervisor, ExistingReceiptIsTheAnswerAndTheDriverIsNeverCalled) {
  Fixture f;
  f.open();
  auto reply = f.send(f.start());
  const auto receipt =
      f.snapshotOf(kOperation, Phase::failed, Stage::image, Code::startFailed, std::nullopt, true);
  f.journal->reserves.answer(LocalBackendReservation{LocalBackendReservation::Existing{receipt}});
  f.executor.runUntilIdle();
  ASSERT_TRUE(reply->done);
  EXPECT_EQ(reply->snapshot(), receipt);
  EXPECT_EQ(f.driver->runCalls, 0);
  // The receipt allows a new start with a new operation id.
  f.journal->reserveAnswer = LocalBackendReservation{LocalBackendReservation::Reserved{}};
  // reserveAnswer makes the second reservation settle at once, so this one send() goes all the way
  // to STARTING.
  auto again = f.send(f.start(kOtherOperation));
  ASSERT_TRUE(again->done);
  EXPECT_EQ(again->snapshot().phase(), Phase::starting);
}

TEST(LocalBackendSupervisor, OpeningFailures) {
  {
    Fixture f;
    // Right digest, foreign installation id: the id alone is enough to refuse the journal.
    f.journal->loaded = LocalBackendOperationSnapshot::make(
        "22222222-2222-4222-8222-222222222222", f.digest(), std::nullopt, Phase::idle,
        Stage::service, std::nullopt, std::nullopt, true);
    EXPECT_THROW(f.open(), LocalBackendCoreFailure);
  }
  {
    Fixture f;
    f.journal->loadFails = true;
    // The journal's own exception comes through with its type unchanged.
    EXPECT_THROW(f.open(), std::runtime_error);
  }
  {
    Fixture f;
    // Made before the jump, so its 5 seconds are used up when opening begins. Fixture::open()
    // would make a new admission after the jump and succeed, hence the direct call below.
    const auto admission = LocalBackendAdmissionContext::publicRead(f.clock);
    f.stepped.jump(5);
    EXPECT_THROW(
        runTaskForTesting(f.executor, LocalBackendSupervisor::open(f.executor, f.installation,
                                                                   f.journal, f.driver, admission)),
        LocalBackendAdmissionBudgetFailure);
  }
}

TEST(LocalBackendSupervisor, StatusAnsweredFromMemoryWhileNothingIsOwned) {
  Fixture f;
  f.open();
  EXPECT_EQ(f.send(f.status())->snapshot().phase(), Phase::idle);
  // Opens a second time: the idle supervisor is replaced and a START is carried as far as the
  // driver.
  f.running();
  f.driver->progress({Stage::database});
  f.executor.runUntilIdle();
  auto during = f.send(f.status(std::string(kOperation)));
  ASSERT_TRUE(during->done);
  EXPECT_EQ(during->snapshot().stage(), Stage::database);
  // While the attempt is starting, progress reports keep current up to date, so the driver need
  // not be asked.
  EXPECT_EQ(f.driver->observeCalls, 0);
  EXPECT_EQ(f.send(f.status(std::string(kOtherOperation)))->failure<LocalBackendCoreFailure>(),
            LocalBackendCoreFailure::Kind::contextMismatch);
}

// The driver reports from its own thread. A report is applied on the main
// thread; one queued before the supervisor goes, and one sent after, must not
// enter it (AddressSanitizer sees the freed supervisor otherwise).
TEST(LocalBackendSupervisor, ProgressFromTheDriversThreadStopsWithTheSupervisor) {
  Fixture f;
  f.running();
  // Joined before the executor runs, so the report is certain to be queued and the test does not
  // depend on thread timing.
  std::thread([&] { f.driver->progress({Stage::database}); }).join();
  f.executor.runUntilIdle();
  auto during = f.send(f.status(std::string(kOperation)));
  ASSERT_TRUE(during->done);
  EXPECT_EQ(during->snapshot().stage(), Stage::database);

  // Request coroutines refer to the supervisor, so they must end before it is reset below.
  f.requests.cancelAll();
  f.executor.runUntilIdle();
  std::thread([&] { f.driver->progress({Stage::api}); }).join();
  // The api report is queued but not yet run, since the executor was left idle after it. The
  // supervisor goes while that report is still pending.
  f.supervisor.reset();
  std::thread([&] { f.driver->progress({Stage::image}); }).join();
  // Runs what both late reports left in the queue; the test passes if none of it touches the
  // destroyed supervisor.
  f.executor.runUntilIdle();
}

TEST(LocalBackendSupervisor, StatusWhileReservingIsPendingUntilTheDeadlineSettlesIt) {
  Fixture f;
  f.open();
  f.send(f.start());
  // Refused, not answered with idle, because the open reservation may yet turn into a run.
  EXPECT_EQ(f.send(f.status())->failure<LocalBackendCoreFailure>(),
            LocalBackendCoreFailure::Kind::reservationPending);
  f.advance(160s);
  auto later = f.send(f.status());
  // Answered without an observation, although the reserve call is still unanswered.
  ASSERT_TRUE(later->done);
  EXPECT_EQ(later->snapshot().phase(), Phase::unknown);
}

// Ready and owned: every STATUS waits for one shared observation.
Fixture* readyOwned(Fixture& f) {
  // Leaves one entry in journal->recorded, the run's result, since recordAtOnce is on by default.
  f.running();
  f.driver->runs.answer(
      f.attemptSnapshot(Phase::readyOwned, Stage::readiness, std::nullopt, kRuntime));
  f.executor.runUntilIdle();
  return &f;
}

TEST(LocalBackendSupervisor, NineStatusRequestsShareOneReadAndTheNinthIsRefused) {
  Fixture f;
  readyOwned(f);
  std::vector<std::shared_ptr<Outcome>> waiting;
  std::vector<std::string> ids;
  for (int i = 0; i < 9; ++i) {
    LocalBackendRequest request = f.status();
    // Kept to show that each waiter gets a reply under its own request id although all share one
    // observation.
    ids.push_back(request.requestID());
    waiting.push_back(f.send(request));
  }
  EXPECT_EQ(f.driver->observeCalls, 1);
  // Index 8 is the ninth request. Eight may wait at a time; the one over is refused at once and
  // the others keep waiting.
  EXPECT_EQ(waiting[8]->failure<LocalBackendAdmissionBudgetFailure>(),
            LocalBackendAdmissionBudgetFailure::Kind::capacity);
  EXPECT_EQ(f.supervisor->statusWaiterCountForTesting(), 8u);
  f.driver->observations.answer(
      f.attemptSnapshot(Phase::readyOwned, Stage::readiness, std::nullopt, kRuntime));
  f.executor.runUntilIdle();
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(waiting[i]->done) << i;
    EXPECT_EQ(waiting[i]->reply->requestID(), ids[i]);
    EXPECT_EQ(waiting[i]->snapshot().phase(), Phase::readyOwned);
  }
  EXPECT_EQ(f.journal->recorded.size(), 2u);  // the run's result and the observation
}

TEST(LocalBackendSupervisor, AnObservationThatDoesNotAnswerIn5SecondsEndsEveryWaiter) {
  Fixture f;
  readyOwned(f);
  // Sending takes no time on the manual executor, so the deadline can be compared exactly: the
  // reading now plus 5.
  const double admittedAt = f.clock.now();
  auto first = f.send(f.status());
  EXPECT_DOUBLE_EQ(f.driver->lastObserveDeadline.value(), admittedAt + 5);
  f.advance(2s);
  auto second = f.send(f.status());
  // The second request joined at 2 seconds and shares the first one's deadline. At 2 + 3 = 5 both
  // end, though the second has waited only 3.
  f.advance(3s);
  for (const auto& outcome : {first, second}) {
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->snapshot().phase(), Phase::unknown);
    EXPECT_EQ(outcome->snapshot().stage(), Stage::readiness);
    EXPECT_EQ(outcome->snapshot().runtimeID(), kRuntime);
  }
  // Before the read ends, a new STATUS is answered at once with the same.
  auto third = f.send(f.status());
  ASSERT_TRUE(third->done);
  EXPECT_EQ(third->snapshot(), f.supervisor->current());
  // The timed-out read is still open, so no second one is started next to it.
  EXPECT_EQ(f.driver->observeCalls, 1);
  // The late result is still handled: unknown with its own stage.
  f.driver->observations.answer(
      f.attemptSnapshot(Phase::readyOwned, Stage::api, std::nullopt, kRuntime));
  f.executor.runUntilIdle();
  EXPECT_EQ(f.supervisor->current().phase(), Phase::unknown);
  // A READY that comes too late is not adopted, but its stage replaces readiness, which shows that
  // it was processed.
  EXPECT_EQ(f.supervisor->current().stage(), Stage::api);
}

TEST(LocalBackendSupervisor, ReadyIsAdoptedOnlyFromARunItDispatched) {
  Fixture f;
  f.open();
  f.send(f.start());
  // Reserved, but answered only after the active budget: the run is never dispatched.
  f.journal->reserves.answer(LocalBackendReservation{LocalBackendReservation::Reserved{}});
  f.stepped.jump(121);
  f.executor.runUntilIdle();
  EXPECT_EQ(f.driver->runCalls, 0);
  // The journal did reserve the operation, so the driver is asked about it, even though no run was
  // started.
  auto status = f.send(f.status());
  ASSERT_EQ(f.driver->observeCalls, 1);
  f.driver->observations.answer(f.driver->running->snapshot(Phase::readyOwned, Stage::readiness,
                                                            std::nullopt, kRuntime, false));
  f.executor.runUntilIdle();
  ASSERT_TRUE(status->done);
  // The driver says READY_OWNED, but this supervisor dispatched no run that could have led to it,
  // so the phase stays unknown and only the stage is taken over.
  EXPECT_EQ(status->snapshot().phase(), Phase::unknown);
  EXPECT_EQ(status->snapshot().stage(), Stage::readiness);
}

}  // namespace supervisor_test
}  // namespace norvale
