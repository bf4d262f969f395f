/*
 * Drives task scopes with a manual executor, so jobs and timers move only when a test calls
 * runUntilIdle() or advance(). The first tests spawn tasks directly and check starting, finishing,
 * error reporting and destruction. The later ones lend work through run(), which involves two
 * scopes: the owner's holds the lent frame, while the callers' holds the task awaiting it. Owner
 * supplies state that resumed frames would touch, and settle() records how an awaiting task ended.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "base/async/Cancellation.h"
#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "base/async/TaskScope.h"

namespace norvale {
namespace {

using std::chrono::seconds;

// An owner with state that its tasks use after every await, as coordinators do.
struct Owner {
  explicit Owner(Executor& executor) : scope(executor) {}
  std::unique_ptr<int> state = std::make_unique<int>(0);
  std::optional<Completion<int>> pending;
  TaskScope scope;  // last member: destroyed first, before the state its tasks touch

  Task<void> waitForReply() {
    int reply =
        co_await CompletionAwaiter<int>([this](Completion<int> completion, const TaskContext&) {
          // Keeps a copy of the completion so a test can send the reply by hand. A second waiting
          // task replaces the first one's copy.
          pending.emplace(completion);
          return std::function<void()>();
        });
    *state += reply;  // a use-after-free here if the frame were resumed after the owner died
  }
  Task<void> sleepThenTouch() {
    co_await sleepFor(ClockKind::uptime, seconds(5));
    *state += 1;
  }
};

TEST(TaskScope, OwnerDyingWithSuspendedTasksDropsLateCompletions) {
  ManualExecutor executor;
  std::optional<Completion<int>> late;
  {
    Owner owner(executor);
    owner.scope.spawn(owner.waitForReply());
    owner.scope.spawn(owner.sleepThenTouch());
    executor.runUntilIdle();
    ASSERT_TRUE(owner.pending.has_value());
    EXPECT_EQ(owner.scope.activeCount(), 2u);
    // Copied out because owner.pending dies with the owner at the end of this block.
    late = owner.pending;
  }
  late->resolve(5);  // the reply arrives after the owner is gone
  executor.runUntilIdle();
  // Ten seconds passes the five-second deadline of sleepThenTouch(), so a timer left armed would
  // fire here, after the state is gone.
  executor.advance(seconds(10));
  EXPECT_EQ(executor.pendingTimerCount(), 0u) << "a destroyed task's timer is still armed";
}

TEST(TaskScope, DestroyingTheScopeDestroysFramesAndTheirChildren) {
  ManualExecutor executor;
  int destroyed = 0;
  struct Marker {
    int& count;
    ~Marker() { ++count; }
  };
  auto child = [](int& destroyed) -> Task<void> {
    Marker marker{destroyed};
    co_await sleepFor(ClockKind::uptime, seconds(60));
  };
  // A coroutine lambda reads its captures from the closure object, not from its frame. The body
  // starts only in runUntilIdle(), so parent has to be a named object that is still alive then;
  // the counter is passed as an argument instead.
  auto parent = [child](int& destroyed) -> Task<void> {
    Marker marker{destroyed};
    co_await child(destroyed);
  };
  {
    TaskScope scope(executor);
    scope.spawn(parent(destroyed));
    executor.runUntilIdle();
    EXPECT_EQ(destroyed, 0);
  }
  // One marker from the parent's frame and one from the child's: the child Task lives in the
  // parent's frame, so destroying the root takes both.
  EXPECT_EQ(destroyed, 2);
}

TEST(TaskScope, FinishedTasksLeaveTheScopeAndReportEscapedErrors) {
  ManualExecutor executor;
  TaskScope scope(executor);
  std::vector<std::string> errors;
  auto fails = []() -> Task<void> {
    co_await yieldNow();
    throw std::runtime_error("not handled");
  };
  auto cancelled = []() -> Task<void> { co_await sleepFor(ClockKind::uptime, seconds(100)); };
  auto onError = [&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      errors.emplace_back(e.what());
    }
  };
  TaskHandle failing = scope.spawn(fails(), onError);
  TaskHandle sleeping = scope.spawn(cancelled(), onError);
  executor.runUntilIdle();
  // The sleep is already under way, so the cancellation ends it with CancellationError. That
  // escapes the task too, but the scope filters it out before calling onError, leaving one entry
  // in errors.
  sleeping.cancel();
  executor.runUntilIdle();
  EXPECT_TRUE(failing.isFinished());
  EXPECT_TRUE(sleeping.isFinished());
  EXPECT_EQ(scope.activeCount(), 0u);
  EXPECT_EQ(errors, (std::vector<std::string>{"not handled"})) << "a cancellation is not an error";
}

TEST(TaskScope, TaskStartsInALaterJobNotInsideSpawn) {
  ManualExecutor executor;
  TaskScope scope(executor);
  bool ran = false;
  auto body = [](bool& ran) -> Task<void> {
    ran = true;
    co_return;
  };
  TaskHandle handle = scope.spawn(body(ran));
  EXPECT_FALSE(ran);
  // The scope already holds the task, so it counts as unfinished even though its body has not
  // begun.
  EXPECT_FALSE(handle.isFinished());
  executor.runUntilIdle();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(handle.isFinished());
}

TEST(TaskScope, ScopeDestroyedBeforeATaskStartedNeverRunsIt) {
  ManualExecutor executor;
  bool ran = false;
  auto body = [](bool& ran) -> Task<void> {
    ran = true;
    co_return;
  };
  {
    TaskScope scope(executor);
    scope.spawn(body(ran));
  }
  // The start job is still queued, but it holds only a weak reference to the task's record. The
  // record went with the scope, so the job finds nothing to resume.
  executor.runUntilIdle();
  EXPECT_FALSE(ran);
}

// --- run(): work lent to another task, owned by the scope ---------------------

struct Settled {
  bool done = false;
  std::optional<int> value;
  std::exception_ptr error;
};

// Turns the outcome of an awaited task into plain fields. If this frame is destroyed while
// waiting, neither the catch nor the last line runs, so done stays false; that tells a dropped
// awaiter from one that received an error.
Task<void> settle(Task<int> task, Settled& settled) {
  try {
    settled.value = co_await std::move(task);
  } catch (...) {
    settled.error = std::current_exception();
  }
  settled.done = true;
}

// A type of its own, so the error passed as whenDestroyed can be told from the default
// CancellationError.
struct Gone : std::exception {};

TEST(TaskScope, RunHandsTheResultOrErrorToTheAwaitingTask) {
  ManualExecutor executor;
  Owner owner(executor);
  TaskScope callers(executor);
  auto replies = [](Owner& owner) -> Task<int> {
    co_await owner.waitForReply();
    co_return *owner.state;
  };
  auto fails = []() -> Task<int> {
    throw std::runtime_error("refused");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // call to fails() itself rather than travel through the task.
    co_return 0;
  };
  Settled ok, failed;
  callers.spawn(settle(owner.scope.run(replies(owner)), ok));
  callers.spawn(settle(owner.scope.run(fails()), failed));
  executor.runUntilIdle();
  ASSERT_TRUE(owner.pending.has_value());
  // The lent task ends while run() is still starting it, so await_suspend returns false and the
  // awaiting task carries on in the same job.
  EXPECT_TRUE(failed.done) << "an end before the first suspension needs no further job";
  EXPECT_THROW(std::rethrow_exception(failed.error), std::runtime_error);
  // Only the task waiting for a reply is left; the failed one was removed as its awaiter resumed.
  EXPECT_EQ(owner.scope.activeCount(), 1u);

  owner.pending->resolve(7);
  executor.runUntilIdle();
  // The state starts at 0 and the reply adds 7, which the lent task then returns.
  EXPECT_EQ(ok.value, 7);
  EXPECT_EQ(owner.scope.activeCount(), 0u);
}

TEST(TaskScope, RunEndsTheAwaiterWhenTheOwnerDiesAndDropsTheLateCompletion) {
  ManualExecutor executor;
  TaskScope callers(executor);
  auto owner = std::make_unique<Owner>(executor);
  auto touches = [](Owner& owner) -> Task<int> {
    co_await owner.waitForReply();
    co_await owner.sleepThenTouch();
    co_return *owner.state;
  };
  Settled lent, plain;
  callers.spawn(settle(owner->scope.run(touches(*owner), std::make_exception_ptr(Gone())), lent));
  callers.spawn(settle(owner->scope.run(touches(*owner)), plain));
  executor.runUntilIdle();
  std::optional<Completion<int>> late = owner->pending;
  // Destroying the lent frames records each awaiter's error and posts its resumption, so both
  // callers are still suspended on the next line.
  owner.reset();
  EXPECT_FALSE(lent.done) << "the awaiter resumes in a later job, not inside the destructor";
  late->resolve(5);
  executor.runUntilIdle();
  ASSERT_TRUE(lent.done);
  EXPECT_THROW(std::rethrow_exception(lent.error), Gone);
  ASSERT_TRUE(plain.done);
  EXPECT_THROW(std::rethrow_exception(plain.error), CancellationError);
  executor.advance(seconds(10));
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

TEST(TaskScope, RunFollowsTheAwaitingTasksCancellationAndDestruction) {
  ManualExecutor executor;
  Owner owner(executor);
  int destroyed = 0;
  struct Marker {
    int& count;
    ~Marker() { ++count; }
  };
  auto sleeps = [](int& destroyed) -> Task<int> {
    Marker marker{destroyed};
    co_await sleepFor(ClockKind::uptime, seconds(60));
    co_return 1;
  };
  Settled cancelled, dropped;
  auto callers = std::make_unique<TaskScope>(executor);
  TaskHandle first = callers->spawn(settle(owner.scope.run(sleeps(destroyed)), cancelled));
  callers->spawn(settle(owner.scope.run(sleeps(destroyed)), dropped));
  executor.runUntilIdle();
  EXPECT_EQ(owner.scope.activeCount(), 2u);

  // The lent task has its own flag, linked to the caller's. Cancelling the caller sets it, the
  // sleep throws, and the error passes through run() to settle().
  first.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(cancelled.done);
  EXPECT_THROW(std::rethrow_exception(cancelled.error), CancellationError);
  EXPECT_EQ(destroyed, 1);

  // Here the awaiting side goes first: destroying its frame makes the run() awaiter take the lent
  // frame out of the owner's scope, although that scope lives on.
  callers.reset();
  EXPECT_EQ(destroyed, 2) << "the lent frame goes with the task that awaited it";
  EXPECT_EQ(owner.scope.activeCount(), 0u);
  executor.runUntilIdle();
  EXPECT_FALSE(dropped.done);
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

TEST(TaskScope, RunStartsCancelledUnderACancelledAwaiter) {
  ManualExecutor executor;
  Owner owner(executor);
  TaskScope callers(executor);
  auto check = []() -> Task<int> {
    // Reads the flag made for the lent task, so a 1 shows that the caller's earlier cancellation
    // was carried over before this body ran.
    co_return (co_await currentCancellation()).isCancelled() ? 1 : 0;
  };
  Settled settled;
  TaskHandle handle = callers.spawn(settle(owner.scope.run(check()), settled));
  // Cancelling only sets the flag; the queued start job still runs the task, which is why check()
  // gets to report.
  handle.cancel();  // before the task started
  executor.runUntilIdle();
  EXPECT_EQ(settled.value, 1);
}

}  // namespace
}  // namespace norvale
