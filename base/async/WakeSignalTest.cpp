#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/async/WakeSignal.h"

namespace norvale {
namespace wakesignaltest {

// A task that counts its turns: each turn follows one return of wait().
struct Waiter {
  explicit Waiter(Executor& executor) : signal(executor), scope(executor) {}
  Task<void> loop() {
    for (;;) {
      co_await signal.wait();
      ++turns;
    }
  }
  WakeSignal signal;
  int turns = 0;
  TaskScope scope;
};

TEST(WakeSignalTest, ManyChangesBeforeTheWaiterRunsMakeOneTurn) {
  ManualExecutor executor;
  Waiter waiter(executor);
  TaskHandle task = waiter.scope.spawn(waiter.loop());
  executor.runUntilIdle();
  EXPECT_EQ(waiter.turns, 0) << "a wait with nothing notified returned";

  waiter.signal.notify();
  waiter.signal.notify();
  waiter.signal.notify();
  executor.runUntilIdle();
  EXPECT_EQ(waiter.turns, 1);

  // Quiet: no timer, no turn.
  executor.advance(std::chrono::hours(1));
  EXPECT_EQ(waiter.turns, 1);
  EXPECT_EQ(executor.pendingTimerCount(), 0u);

  waiter.signal.notify();
  executor.runUntilIdle();
  EXPECT_EQ(waiter.turns, 2);
  EXPECT_EQ(waiter.signal.wakeups(), 2u);
  task.cancel();
  executor.runUntilIdle();
}

// A change marked while the task is busy between two waits (here: before its
// first wait) is not lost: the next wait returns at once.
TEST(WakeSignalTest, AChangeWhileBusyEndsTheNextWaitAtOnce) {
  ManualExecutor executor;
  Waiter waiter(executor);
  waiter.signal.notify();
  TaskHandle task = waiter.scope.spawn(waiter.loop());
  executor.runUntilIdle();
  EXPECT_EQ(waiter.turns, 1);
  executor.runUntilIdle();
  EXPECT_EQ(waiter.turns, 1) << "one change made more than one turn";
  task.cancel();
  executor.runUntilIdle();
}

TEST(WakeSignalTest, CancellingTheWaitEndsTheTaskAndLaterChangesReachTheNextWaiter) {
  ManualExecutor executor;
  Waiter waiter(executor);
  TaskHandle first = waiter.scope.spawn(waiter.loop());
  executor.runUntilIdle();
  first.cancel();
  executor.runUntilIdle();
  EXPECT_TRUE(first.isFinished());
  EXPECT_EQ(waiter.turns, 0);

  TaskHandle second = waiter.scope.spawn(waiter.loop());
  executor.runUntilIdle();
  waiter.signal.notify();
  executor.runUntilIdle();
  EXPECT_EQ(waiter.turns, 1);
  second.cancel();
  executor.runUntilIdle();
}

TEST(WakeSignalTest, AnotherThreadsBurstMakesOneHopAndOneTurn) {
  ManualExecutor executor;
  Waiter waiter(executor);
  TaskHandle task = waiter.scope.spawn(waiter.loop());
  executor.runUntilIdle();
  const std::function<void()> notifier = waiter.signal.anyThreadNotifier();
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) notifier();
  });
  producer.join();
  EXPECT_EQ(executor.runUntilIdle(), 2u) << "the hop and the resumption";
  EXPECT_EQ(waiter.turns, 1);

  // Once the hop has run, the next change hops again.
  notifier();
  executor.runUntilIdle();
  EXPECT_EQ(waiter.turns, 2);
  task.cancel();
  executor.runUntilIdle();
}

TEST(WakeSignalTest, ANotifierOutlivingItsSignalDoesNothing) {
  ManualExecutor executor;
  std::function<void()> notifier;
  {
    WakeSignal signal(executor);
    notifier = signal.anyThreadNotifier();
    notifier();  // a hop in flight when the signal goes
  }
  notifier();
  EXPECT_EQ(executor.runUntilIdle(), 1u);
}

}  // namespace wakesignaltest
}  // namespace norvale
