/*
 * Drives the gate and its cleanup operations on a manual executor, so that the tests choose when
 * time passes. Scripted sessions take the place of real captures: they store the cleanup
 * completion instead of doing work, and a test reports success or failure through it at a chosen
 * moment. Steps that should finish at once are run to their end through a helper, while waits that
 * must stay open run in a task scope and leave their result in an `Outcome`.
 */
#include <gtest/gtest.h>

#include "base/async/CancellationError.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/async/TaskTesting.h"
#include "features/recording/devices/SystemAudioCleanupOperation.h"
#include "features/recording/devices/SystemAudioOwnershipGate.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;
using namespace std::chrono_literals;

// A cleanup clock on the manual executor's continuous clock.
SystemAudioCleanupClock manualClock(ManualExecutor& executor) {
  SystemAudioCleanupClock clock;
  clock.now = [&executor] {
    return static_cast<std::uint64_t>(executor.clock().now(ClockKind::continuous).count());
  };
  clock.alarm = [&executor, now = clock.now](std::uint64_t deadline,
                                             std::function<void()> handler) {
    std::uint64_t current = now();
    auto delay =
        Nanoseconds(deadline > current ? static_cast<std::int64_t>(deadline - current) : 0);
    auto id = executor.postAfter(ClockKind::continuous, delay, std::move(handler));
    return std::function<void()>([&executor, id] { executor.cancel(id); });
  };
  return clock;
}

// A session whose cleanup the test completes by hand.
class ScriptedSession final : public SystemAudioOwnedSession {
 public:
  explicit ScriptedSession(std::uint64_t budgetNS = 10'000'000'000) : budget_(budgetNS) {}

  const crypto::UUID& ownerID() const override { return id_; }
  void retire() override {
    ++retirements;
    retired = true;
    // Moved out first, because an observer can settle a waiter whose dispose action erases from
    // `observers_` during the loop.
    auto observers = std::move(observers_);
    observers_.clear();
    for (auto& [key, observer] : observers) observer();
  }
  void admissionFence() override {
    if (retired) throw AudioCaptureFailure(Kind::interrupted);
  }
  std::uint64_t recoveryBudgetNS() override { return budget_; }
  Cancel observeRetirement(std::function<void()> callback) override {
    if (retired) {
      callback();
      return [] {};
    }
    int key = next_++;
    observers_[key] = std::move(callback);
    return [this, key] { observers_.erase(key); };
  }
  void performCleanup(std::uint64_t, std::function<std::uint64_t()>,
                      CleanupCompletion completion) override {
    ++cleanups;
    // A relaunch replaces the stored completion, so finishCleanup() reports to the latest launch.
    pending = std::move(completion);
  }

  // Reports success when `failure` is null. Emptying `pending` first breaks the cycle in which the
  // session holds a completion that holds the session.
  void finishCleanup(AudioCaptureFailure::Kind* failure = nullptr) {
    auto completion = std::move(pending);
    pending = nullptr;
    completion(failure ? std::make_exception_ptr(AudioCaptureFailure(*failure)) : nullptr);
  }

  int retirements = 0;
  int cleanups = 0;
  bool retired = false;
  CleanupCompletion pending;

 private:
  crypto::UUID id_ = crypto::UUID::random();
  std::uint64_t budget_;
  std::map<int, std::function<void()>> observers_;
  int next_ = 1;
};

struct Outcome {
  bool done = false;
  std::exception_ptr error;
};

// Turns a throw into data, so that a test can look at a task's error after it ends in a scope.
Task<void> capture(Task<void> task, Outcome& outcome) {
  try {
    co_await std::move(task);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  outcome.done = true;
}

std::optional<Kind> kindOf(const Outcome& outcome) {
  return AudioCaptureFailure::kindOf(outcome.error);
}

class GateTest : public ::testing::Test {
 protected:
  // Declared before the gate, whose clock refers to it, so that it is destroyed after the gate.
  ManualExecutor executor;
  std::shared_ptr<SystemAudioOwnershipGate> gate =
      SystemAudioOwnershipGate::make(manualClock(executor));

  // A cleanup left unfinished holds its completion, which holds the session.
  void TearDown() override {
    for (auto& session : sessions) session->pending = nullptr;
  }
  std::shared_ptr<ScriptedSession> make(std::uint64_t budgetNS = 10'000'000'000) {
    sessions.push_back(std::make_shared<ScriptedSession>(budgetNS));
    return sessions.back();
  }
  std::vector<std::shared_ptr<ScriptedSession>> sessions;

  void acquireNow(const std::shared_ptr<ScriptedSession>& session) {
    runTaskForTesting(executor, gate->acquire(session));
  }
};

// An active owner has no operation on record, hence systemCaptureBusy for the second session;
// activate() refuses that session because its id differs from the owner's.
TEST_F(GateTest, OneOwnerAtATimeAndActivateOnlyForTheLiveOwner) {
  auto first = make();
  auto second = make();
  acquireNow(first);
  EXPECT_NO_THROW(gate->activate(*first));
  try {
    acquireNow(second);
    FAIL() << "second owner admitted";
  } catch (const AudioCaptureFailure& failure) {
    EXPECT_EQ(failure.kind(), Kind::systemCaptureBusy);
  }
  EXPECT_THROW(gate->activate(*second), AudioCaptureFailure);
  // Retiring a session that does not own the gate marks it retired but starts no cleanup.
  EXPECT_EQ(gate->retire(second, NativeSystemStopIntent::stop), nullptr);
  EXPECT_EQ(second->cleanups, 0);

  auto operation = gate->retire(first, NativeSystemStopIntent::stop);
  ASSERT_NE(operation, nullptr);
  // The ids still match; the operation on record is what makes this throw.
  EXPECT_THROW(gate->activate(*first), AudioCaptureFailure);
  EXPECT_EQ(gate->retire(first, NativeSystemStopIntent::stop), operation)
      << "stop joins the running cleanup";
  EXPECT_EQ(first->cleanups, 1);
}

// The success comes at 0.5 s, inside the 2 s limit, so the waiter returns without error and the
// owner record is gone.
TEST_F(GateTest, SuccessfulCleanupFreesTheGateForItsWaiter) {
  auto session = make();
  acquireNow(session);
  auto operation = gate->retire(session, NativeSystemStopIntent::stop);
  // Declared before the scope because the spawned task writes to it by reference.
  Outcome waited;
  TaskScope scope(executor);
  scope.spawn(capture(operation->wait(std::nullopt), waited));
  executor.runUntilIdle();
  EXPECT_FALSE(waited.done);
  executor.advance(500ms);
  session->finishCleanup();
  executor.runUntilIdle();
  EXPECT_TRUE(waited.done);
  EXPECT_FALSE(waited.error);
  EXPECT_FALSE(gate->hasOwnerForTesting());
}

// A waiter's timeout ends only that wait; the cleanup keeps running and can still clear the owner
// record.
TEST_F(GateTest, LateSuccessTimesTheWaiterOutButStillFreesTheGate) {
  auto session = make();
  acquireNow(session);
  auto operation = gate->retire(session, NativeSystemStopIntent::stop);
  Outcome waited;
  TaskScope scope(executor);
  scope.spawn(capture(operation->wait(std::nullopt), waited));
  executor.advance(2s);
  ASSERT_TRUE(waited.done);
  EXPECT_EQ(kindOf(waited), Kind::systemCleanupPending);

  auto newcomer = make();
  // The operation has no outcome yet, so the newcomer is refused without a relaunch.
  EXPECT_THROW(acquireNow(newcomer), AudioCaptureFailure) << "cleanup still running";
  session->finishCleanup();
  EXPECT_FALSE(gate->hasOwnerForTesting());
  EXPECT_NO_THROW(acquireNow(newcomer));
}

// The cleanup started by the stop fails and the newcomer starts a second; its success clears the
// record, and the resumed task then takes the gate.
TEST_F(GateTest, NewcomerRelaunchesAFailedCleanupAndWaitsWithinItsBudget) {
  auto old = make();
  acquireNow(old);
  gate->retire(old, NativeSystemStopIntent::stop);
  auto pending = Kind::systemCleanupPending;
  old->finishCleanup(&pending);
  ASSERT_TRUE(gate->hasOwnerForTesting());

  auto newcomer = make();
  Outcome acquired;
  TaskScope scope(executor);
  scope.spawn(capture(gate->acquire(newcomer), acquired));
  executor.runUntilIdle();
  EXPECT_EQ(old->cleanups, 2);
  EXPECT_FALSE(acquired.done);
  old->finishCleanup();
  executor.runUntilIdle();
  ASSERT_TRUE(acquired.done);
  EXPECT_FALSE(acquired.error);
  EXPECT_NO_THROW(gate->activate(*newcomer));
}

TEST_F(GateTest, ShortBudgetEndsTheWaitWithLeaseExpired) {
  auto old = make();
  acquireNow(old);
  gate->retire(old, NativeSystemStopIntent::stop);
  auto failed = Kind::systemCaptureFailed;
  old->finishCleanup(&failed);

  // 0.3 s of budget ends before the relaunched cleanup's 2 s, so the caller's deadline picks the
  // error.
  auto hurried = make(300'000'000);
  Outcome acquired;
  TaskScope scope(executor);
  scope.spawn(capture(gate->acquire(hurried), acquired));
  executor.advance(300ms);
  ASSERT_TRUE(acquired.done);
  EXPECT_EQ(kindOf(acquired), Kind::leaseExpired);
}

// Both rounds end as interrupted by different paths: a retired session through its admission
// fence, a cancelled task through the check made after the wait.
TEST_F(GateTest, RetiringOrCancellingTheWaiterInterruptsTheWait) {
  for (bool cancel : {false, true}) {
    auto old = make();
    acquireNow(old);
    gate->retire(old, NativeSystemStopIntent::stop);
    auto failed = Kind::systemCaptureFailed;
    old->finishCleanup(&failed);

    auto waiting = make();
    Outcome acquired;
    {
      TaskScope scope(executor);
      scope.spawn(capture(gate->acquire(waiting), acquired));
      executor.runUntilIdle();
      ASSERT_FALSE(acquired.done);
      if (cancel)
        scope.cancelAll();
      else
        waiting->retire();
      executor.runUntilIdle();
      ASSERT_TRUE(acquired.done) << cancel;
    }
    EXPECT_EQ(kindOf(acquired), Kind::interrupted) << cancel;
    // Let the relaunched cleanup finish so the next round starts clean.
    old->finishCleanup();
    EXPECT_FALSE(gate->hasOwnerForTesting());
  }
}

TEST_F(GateTest, HaltRelaunchesAFailedCleanupWithAFreshDeadline) {
  auto session = make();
  acquireNow(session);
  auto first = gate->retire(session, NativeSystemStopIntent::stop);
  auto failed = Kind::systemCaptureFailed;
  session->finishCleanup(&failed);
  // A stop gets the failed operation back and launches nothing, which is why the count below is 2
  // and not 3.
  EXPECT_EQ(gate->retire(session, NativeSystemStopIntent::stop), first);
  executor.advance(1s);
  auto second = gate->retire(session, NativeSystemStopIntent::halt);
  ASSERT_NE(second, first);
  // Both limits are 2 s from creation and the second operation was made 1 s later, so the
  // deadlines differ by 1,000,000,000 ns.
  EXPECT_EQ(second->deadline(), first->deadline() + 1'000'000'000);
  EXPECT_EQ(session->cleanups, 2);
}

// Uses an operation with no gate or session. The observer runs inside observe(), so the wait
// settles while it is being set up.
TEST_F(GateTest, WaitOnRecordedOutcomeSettlesAtOnce) {
  auto operation = std::make_shared<SystemAudioCleanupOperation>(manualClock(executor));
  auto failed = Kind::systemCaptureFailed;
  operation->complete(std::make_exception_ptr(AudioCaptureFailure(failed)));
  try {
    runTaskForTesting(executor, operation->wait(std::nullopt));
    FAIL();
  } catch (const AudioCaptureFailure& failure) {
    EXPECT_EQ(failure.kind(), Kind::systemCaptureFailed);
  }
  // The clock is now at least 3 s past creation and the limit was 2 s; the recorded failure is
  // still there, but a wait compares the time before passing it on.
  executor.advance(3s);
  try {
    runTaskForTesting(executor, operation->wait(std::nullopt));
    FAIL();
  } catch (const AudioCaptureFailure& failure) {
    EXPECT_EQ(failure.kind(), Kind::systemCleanupPending) << "past the deadline the timeout wins";
  }
}

}  // namespace
}  // namespace norvale
