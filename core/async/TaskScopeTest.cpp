/*
 * Drives TaskScope with a ManualExecutor, so that each test decides when queued jobs run and when
 * time passes. The tests spawn coroutines, let them finish, cancel them or destroy their scope,
 * then check which code ran, which frames were destroyed and what the handles report. The executor
 * is declared before the scope or owner that refers to it, so it is destroyed after them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "core/async/CancellationError.h"
#include "core/async/Completion.h"
#include "core/async/ManualExecutor.h"
#include "core/async/Sleep.h"
#include "core/async/TaskScope.h"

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
    // Copied out because the owner's own completion goes away with it at the end of this block.
    late = owner.pending;
  }
  late->resolve(5);  // the reply arrives after the owner is gone
  executor.runUntilIdle();
  // Ten seconds pass the five-second sleep, so a timer that still resumed sleepThenTouch() would
  // write to the freed state.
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
  // A lambda coroutine reaches its captures through the closure object, so parent must outlive the
  // task and is declared outside the scope's block. The counter is passed as a parameter, which
  // the frame keeps itself.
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
  // One Marker lives in the parent's frame and one in the child's, so the count goes from 0 to 2.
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
  // The clock is not advanced in this test, so the 100-second sleep can end only through this
  // cancellation.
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
  // An empty handle would report finished, so this also shows that the spawn was accepted.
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
  // The job posted by spawn() outlives the scope; its weak pointer to the destroyed record no
  // longer locks, so nothing is resumed.
  executor.runUntilIdle();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace norvale
