/*
 * Drives coroutine tasks, cancellation, completions, deadlines and shared tasks on a
 * ManualExecutor, so an hour's sleep costs no real time and the test decides when queued work
 * runs. A test either hands its task to runTaskForTesting, which moves virtual time until the task
 * ends, or spawns it into a TaskScope and steps the executor by hand. In the second form
 * runUntilIdle comes before the interesting event, so that the task is already suspended where the
 * test needs it. Results come back through locals that the tasks hold by reference.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/Deadline.h"
#include "base/async/ManualExecutor.h"
#include "base/async/SharedTask.h"
#include "base/async/Sleep.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/async/TaskTesting.h"

namespace norvale {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Gives 41 rather than 42, so the expected 42 proves that plusOne resumed with this value and
// added to it.
Task<int> answer() {
  co_return 41;
}
Task<int> plusOne() {
  co_return co_await answer() + 1;
}
// The unreachable co_return is what makes this function a coroutine. Without it the call itself
// would throw, and no error would travel through a Task.
Task<std::string> failing() {
  throw std::runtime_error("boom");
  co_return "unreachable";
}
Task<std::string> passesFailureOn() {
  co_return co_await failing();
}

TEST(Task, ValueAndErrorPassThroughNestedAwaits) {
  ManualExecutor executor;
  EXPECT_EQ(runTaskForTesting(executor, plusOne()), 42);
  try {
    runTaskForTesting(executor, passesFailureOn());
    // Without this line a run that throws nothing would skip the catch block and pass.
    FAIL() << "the error was lost";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "boom");
  }
}

TEST(Task, IsLazyUntilAwaited) {
  ManualExecutor executor;
  bool started = false;
  // The flag is a parameter, not a capture: parameters are kept in the coroutine frame, while
  // captures stay in the lambda object and are lost with it.
  auto body = [](bool& started) -> Task<void> {
    started = true;
    co_return;
  };
  Task<void> task = body(started);
  // Gives a task that wrongly queued itself on creation the chance to run, so the check below
  // means something.
  executor.runUntilIdle();
  EXPECT_FALSE(started);
  runTaskForTesting(executor, std::move(task));
  EXPECT_TRUE(started);
}

// Reads the same clock on both sides of the sleep, so the result is the virtual time that passed
// on that clock and not real time.
Task<Nanoseconds> sleepAndMeasure(ClockKind clock, Nanoseconds duration) {
  Executor& executor = co_await currentExecutor();
  const Nanoseconds before = executor.clock().now(clock);
  co_await sleepFor(clock, duration);
  co_return executor.clock().now(clock) - before;
}

TEST(Task, SleepResumesAfterItsDurationOnItsClock) {
  ManualExecutor executor;
  EXPECT_EQ(runTaskForTesting(executor, sleepAndMeasure(ClockKind::uptime, milliseconds(250))),
            milliseconds(250));
  // The timer that ended the sleep must be gone too, not merely fired.
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

TEST(Task, ContinuousSleepEndsWhenTheMachineSleptThroughIt) {
  ManualExecutor executor;
  TaskScope scope(executor);
  bool continuousDone = false;
  bool uptimeDone = false;
  auto sleeper = [](ClockKind clock, bool& done) -> Task<void> {
    co_await sleepFor(clock, seconds(30));
    done = true;
  };
  scope.spawn(sleeper(ClockKind::continuous, continuousDone));
  scope.spawn(sleeper(ClockKind::uptime, uptimeDone));
  // Both sleeps have to be under way before the jump, or they would count their 30 seconds from
  // after it.
  executor.runUntilIdle();
  // Moves the continuous clock 60 seconds, past the 30 second sleep on it. The uptime clock has
  // not moved, so the other sleeper stays suspended.
  executor.jump(ClockKind::continuous, seconds(60));
  EXPECT_TRUE(continuousDone);
  EXPECT_FALSE(uptimeDone);
}

TEST(Task, CancellationEndsASleepEarly) {
  ManualExecutor executor;
  TaskScope scope(executor);
  std::string outcome;
  auto sleeper = [](std::string& outcome) -> Task<void> {
    try {
      co_await sleepFor(ClockKind::uptime, seconds(3600));
      outcome = "slept";
    } catch (const CancellationError&) {
      outcome = "cancelled";
    }
  };
  TaskHandle handle = scope.spawn(sleeper(outcome));
  // One second of 3600 leaves the sleep well short of its end, so only the cancellation can finish
  // the task.
  executor.advance(seconds(1));
  handle.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(outcome, "cancelled");
  EXPECT_TRUE(handle.isFinished());
  EXPECT_EQ(executor.pendingTimerCount(), 0u) << "the sleep's timer outlived the cancellation";
}

// Cancellation is cooperative: a task cancelled before its first turn still starts, and learns of
// it by asking for the token, by the explicit check or from a sleep. Each catch lets the body go
// on to the next probe, which must throw again.
TEST(Task, CancelledTaskSeesItAndSleepThrowsAtOnce) {
  ManualExecutor executor;
  TaskScope scope(executor);
  std::vector<std::string> seen;
  auto body = [](std::vector<std::string>& seen) -> Task<void> {
    CancellationToken token = co_await currentCancellation();
    seen.push_back(token.isCancelled() ? "cancelled" : "running");
    try {
      co_await checkCancellation();
      seen.push_back("passed check");
    } catch (const CancellationError&) {
      seen.push_back("check threw");
    }
    Executor& executor = co_await currentExecutor();
    const auto before = executor.clock().now(ClockKind::uptime);
    try {
      co_await sleepFor(ClockKind::uptime, seconds(10));
    } catch (const CancellationError&) {
      // Measured on the virtual clock, so zero means that no time was moved to end the sleep. A
      // sleep that returned normally would add no entry, and the comparison at the end would fail
      // on the count.
      auto waited = executor.clock().now(ClockKind::uptime) - before;
      seen.push_back(waited == Nanoseconds::zero() ? "sleep threw at once" : "sleep waited");
    }
  };
  TaskHandle handle = scope.spawn(body(seen));
  handle.cancel();  // before it ever ran
  executor.runUntil([&] { return handle.isFinished(); });
  EXPECT_EQ(seen, (std::vector<std::string>{"cancelled", "check threw", "sleep threw at once"}));
}

TEST(Cancellation, HandlersRunOnceInOrderAndRemovedOnesNever) {
  auto state = std::make_shared<CancellationState>();
  CancellationToken token(state);
  std::vector<int> ran;
  // Declared ahead of the first handler, which refers to it, and filled only after that handler is
  // registered. Handler 1 runs later still, so it finds a live registration to remove.
  CancellationRegistration second;
  auto first = token.onCancel([&] {
    ran.push_back(1);
    second.reset();  // removing a later handler while handlers run
  });
  second = token.onCancel([&] { ran.push_back(2); });
  auto third = token.onCancel([&] { ran.push_back(3); });
  auto removed = token.onCancel([&] { ran.push_back(4); });
  removed.reset();
  state->cancel();
  // The repeated cancel must run nothing, or 1 and 3 would appear twice.
  state->cancel();
  // 2 is missing because handler 1 removed it during the pass, and 4 because it was removed before
  // the cancel.
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  auto late = token.onCancel([&] { ran.push_back(5); });  // already cancelled: runs at once
  EXPECT_EQ(ran, (std::vector<int>{1, 3, 5}));
  EXPECT_THROW(token.checkCancellation(), CancellationError);
}

TEST(Completion, ResolvedFromAnotherThreadResumesOnTheExecutorOnce) {
  ManualExecutor executor;
  TaskScope scope(executor);
  const auto mainThread = std::this_thread::get_id();
  int resumes = 0;
  std::thread::id resumedOn;
  std::thread worker;
  // The worker completes only once the executor has gone idle, so a job it
  // posts cannot be run by that first runUntilIdle.
  std::promise<void> idle;
  // A shared future can be copied into the worker's closure, so the worker does not refer to the
  // promise directly.
  std::shared_future<void> wasIdle = idle.get_future().share();
  auto body = [&]() -> Task<void> {
    int value =
        co_await CompletionAwaiter<int>([&](Completion<int> completion, const TaskContext&) {
          // The thread starts when the task suspends here, which happens inside the first
          // runUntilIdle. That is why the worker can be joined afterwards.
          worker = std::thread([completion, wasIdle] {
            wasIdle.wait();
            completion.resolve(7);
            completion.resolve(8);  // a second completion must not resume again
            completion.reject(std::make_exception_ptr(std::runtime_error("late")));
          });
          // An empty function means that this operation offers no way to cancel it.
          return std::function<void()>();
        });
    ++resumes;
    resumedOn = std::this_thread::get_id();
    EXPECT_EQ(value, 7);
  };
  TaskHandle handle = scope.spawn(body());
  executor.runUntilIdle();
  idle.set_value();
  // The join makes the worker's calls complete and visible before resumes is read, so a zero there
  // shows that the resumption was queued and not run by the worker.
  worker.join();
  EXPECT_EQ(resumes, 0) << "resumed inline on the completing thread";
  // Runs the queued resumption on the test's own thread. A count of 1 shows that resolving with 8
  // and the late rejection added no second one.
  executor.runUntilIdle();
  EXPECT_EQ(resumes, 1);
  EXPECT_EQ(resumedOn, mainThread);
  EXPECT_TRUE(handle.isFinished());
}

// An operation that cannot be cancelled may complete on its thread after the
// task awaiting it, its owner and its executor are gone (a device thread at
// the program's end): the late completion must reach none of them.
// Both AddressSanitizer and ThreadSanitizer see the freed executor otherwise.
TEST(Completion, ACompletionAfterTheTaskAndItsExecutorWentTouchesNeither) {
  // Held by pointer so that the test can end both in the middle, the scope first because it was
  // built on the executor.
  auto executor = std::make_unique<ManualExecutor>();
  auto scope = std::make_unique<TaskScope>(*executor);
  std::optional<Completion<int>> pending;
  bool resumed = false;
  auto body = [&]() -> Task<void> {
    co_await CompletionAwaiter<int>([&](Completion<int> completion, const TaskContext&) {
      // Moves the completion out of the awaiting task, so it can still be resolved once that task
      // is gone.
      pending.emplace(std::move(completion));
      return std::function<void()>();  // cannot be cancelled
    });
    resumed = true;
  };
  scope->spawn(body());
  executor->runUntilIdle();
  ASSERT_TRUE(pending.has_value());
  scope.reset();
  executor.reset();
  // The thread works on its own copy and is joined at once, so the late resolve is over before the
  // last copy is dropped.
  std::thread([completion = *pending] { completion.resolve(7); }).join();
  pending.reset();
  EXPECT_FALSE(resumed);
}

// The marker is a local of the coroutine, so it reports the end of the frame in both cases: when
// the body returns and when a suspended frame is destroyed without resuming.
Task<int> slowAnswer(Nanoseconds delay, bool& destroyed) {
  struct Marker {
    bool& destroyed;
    ~Marker() { destroyed = true; }
  } marker{destroyed};
  co_await sleepFor(ClockKind::uptime, delay);
  co_return 42;
}

TEST(Deadline, OperationThatFinishesFirstGivesItsValue) {
  ManualExecutor executor;
  bool destroyed = false;
  // The operation needs 1 second of the 5 allowed, so it wins the race.
  EXPECT_EQ(runTaskForTesting(executor, withDeadline(ClockKind::uptime, seconds(5),
                                                     slowAnswer(seconds(1), destroyed))),
            42);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(executor.pendingTimerCount(), 0u) << "the deadline's timer outlived the race";
}

TEST(Deadline, DeadlineThatComesFirstCancelsAndFreesTheOperation) {
  ManualExecutor executor;
  bool destroyed = false;
  const auto before = executor.clock().now(ClockKind::uptime);
  EXPECT_THROW(runTaskForTesting(executor, withDeadline(ClockKind::uptime, seconds(5),
                                                        slowAnswer(seconds(60), destroyed))),
               DeadlineExceededError);
  // Virtual time stopped at the 5 second deadline and did not run on to the operation's 60
  // seconds.
  EXPECT_EQ(executor.clock().now(ClockKind::uptime) - before, seconds(5));
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
  // Goes to 125 seconds after the start, past the 60 second mark where a leftover sleep timer
  // would resume the destroyed frame.
  executor.advance(seconds(120));  // nothing of the abandoned operation may run now
}

TEST(Deadline, CancellingTheTaskCancelsTheOperation) {
  ManualExecutor executor;
  TaskScope scope(executor);
  bool destroyed = false;
  std::string outcome;
  auto body = [](bool& destroyed, std::string& outcome) -> Task<void> {
    try {
      co_await withDeadline(ClockKind::uptime, seconds(30), slowAnswer(seconds(60), destroyed));
      outcome = "value";
    } catch (const CancellationError&) {
      outcome = "cancelled";
    } catch (const DeadlineExceededError&) {
      outcome = "deadline";
    }
  };
  TaskHandle handle = scope.spawn(body(destroyed, outcome));
  // After 1 second neither the 30 second deadline nor the 60 second sleep is due, so the cancel
  // decides the outcome.
  executor.advance(seconds(1));
  handle.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(outcome, "cancelled");
  EXPECT_TRUE(destroyed);
}

TEST(SharedTask, RunsOnceAndGivesEveryAwaiterTheResult) {
  ManualExecutor executor;
  TaskScope scope(executor);
  int runs = 0;
  auto work = [](int& runs) -> Task<int> {
    ++runs;
    co_await sleepFor(ClockKind::uptime, seconds(1));
    co_return 7;
  };
  SharedTask<int> shared(scope, work(runs));
  std::vector<int> results;
  // Takes the SharedTask by value, so each waiting frame holds its own handle to the one run.
  auto awaiter = [](SharedTask<int> shared, std::vector<int>& results) -> Task<void> {
    results.push_back(co_await shared);
  };
  for (int i = 0; i < 3; ++i) scope.spawn(awaiter(shared, results));
  // Needs runUntil, since the work sleeps for a second and virtual time has to move before any
  // result exists.
  executor.runUntil([&] { return results.size() == 3; });
  EXPECT_EQ(results, (std::vector<int>{7, 7, 7}));
  EXPECT_EQ(runs, 1);
  scope.spawn(awaiter(shared, results));  // a later awaiter gets the kept result
  // No time is advanced here, so a second run of the work would still be in its sleep and the
  // fourth result would be missing.
  executor.runUntilIdle();
  EXPECT_EQ(results.size(), 4u);
  EXPECT_EQ(runs, 1);
}

TEST(SharedTask, ErrorReachesEveryAwaiter) {
  ManualExecutor executor;
  TaskScope scope(executor);
  // Fails only after a sleep, so both awaiters can be waiting when the error arrives and each must
  // get it.
  auto work = []() -> Task<void> {
    co_await sleepFor(ClockKind::uptime, seconds(1));
    throw std::runtime_error("refresh failed");
  };
  SharedTask<void> shared(scope, work());
  std::vector<std::string> errors;
  auto awaiter = [](SharedTask<void> shared, std::vector<std::string>& errors) -> Task<void> {
    try {
      co_await shared;
    } catch (const std::runtime_error& error) {
      errors.emplace_back(error.what());
    }
  };
  scope.spawn(awaiter(shared, errors));
  scope.spawn(awaiter(shared, errors));
  executor.runUntil([&] { return errors.size() == 2; });
  EXPECT_EQ(errors, (std::vector<std::string>{"refresh failed", "refresh failed"}));
}

TEST(SharedTask, AwaitersElsewhereLearnOfItsScopeEndingAsCancellation) {
  ManualExecutor executor;
  TaskScope waiters(executor);
  std::string outcome;
  {
    TaskScope owner(executor);
    auto work = []() -> Task<int> {
      co_await sleepFor(ClockKind::uptime, seconds(10));
      co_return 1;
    };
    SharedTask<int> shared(owner, work());
    auto awaiter = [](SharedTask<int> shared, std::string& outcome) -> Task<void> {
      try {
        co_await shared;
        outcome = "value";
      } catch (const CancellationError&) {
        outcome = "cancelled";
      }
    };
    waiters.spawn(awaiter(shared, outcome));
    // The awaiter must be suspended on the shared task before its owner goes.
    executor.runUntilIdle();
  }
  executor.runUntilIdle();
  EXPECT_EQ(outcome, "cancelled");
}

}  // namespace
}  // namespace norvale
