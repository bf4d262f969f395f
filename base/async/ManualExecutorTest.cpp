/*
 * Checks the virtual-time executor by recording what ran, and at which instant, while the test
 * drives it by hand. The cases cover job order, timers on several clocks, cancellation, a jump of
 * one clock, thread identity and both ways runUntil() gives up. Times are taken relative to a
 * start reading, so the clocks' starting values do not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/async/ManualExecutor.h"

namespace norvale {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ManualExecutor, RunsPostedJobsInOrderOnlyWhenAsked) {
  ManualExecutor executor;
  std::vector<int> ran;
  executor.post([&] {
    ran.push_back(1);
    // Posted while job 1 runs, so it queues behind job 2, yet the same runUntilIdle() call still
    // runs it and counts it.
    executor.post([&] { ran.push_back(3); });
  });
  executor.post([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(executor.runUntilIdle(), 3u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(ManualExecutor, FiresTimersInDeadlineOrderAtTheirOwnInstant) {
  ManualExecutor executor;
  const Nanoseconds start = executor.clock().now(ClockKind::uptime);
  std::vector<std::pair<std::string, Nanoseconds>> fired;
  auto record = [&](std::string name) {
    // The name is captured by copy because the parameter is gone by the time the timer fires; the
    // rest refers to the test's locals.
    return [&, name] { fired.emplace_back(name, executor.clock().now(ClockKind::uptime) - start); };
  };
  executor.postAfter(ClockKind::uptime, milliseconds(300), record("c"));
  executor.postAfter(ClockKind::uptime, milliseconds(100), record("a"));
  // On another clock on purpose: the order must come from the time left, not from the raw
  // deadlines, as the clocks start far apart.
  executor.postAfter(ClockKind::continuous, milliseconds(200), record("b"));
  // Passes 100 and 200 ms and stops 50 ms short of "c", which the next advance reaches exactly.
  executor.advance(milliseconds(250));
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], std::make_pair(std::string("a"), Nanoseconds(milliseconds(100))));
  EXPECT_EQ(fired[1], std::make_pair(std::string("b"), Nanoseconds(milliseconds(200))));
  executor.advance(milliseconds(50));
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[2].second, milliseconds(300));
  EXPECT_EQ(executor.clock().now(ClockKind::uptime) - start, milliseconds(300));
}

TEST(ManualExecutor, CancelledTimerNeverFires) {
  ManualExecutor executor;
  bool fired = false;
  auto timer = executor.postAfter(ClockKind::uptime, milliseconds(10), [&] { fired = true; });
  executor.cancel(timer);
  executor.advance(seconds(1));
  EXPECT_FALSE(fired);
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

TEST(ManualExecutor, JumpMovesOneClockAndFiresOnlyItsTimers) {
  ManualExecutor executor;
  bool continuousFired = false;
  bool uptimeFired = false;
  executor.postAfter(ClockKind::continuous, seconds(60), [&] { continuousFired = true; });
  executor.postAfter(ClockKind::uptime, seconds(60), [&] { uptimeFired = true; });
  const Nanoseconds uptimeBefore = executor.clock().now(ClockKind::uptime);
  // Goes well past the 60 s deadline on the continuous clock, while the uptime timer keeps its
  // full 60 s.
  executor.jump(ClockKind::continuous, seconds(3600));  // the machine slept for an hour
  EXPECT_TRUE(continuousFired);
  EXPECT_FALSE(uptimeFired);
  EXPECT_EQ(executor.clock().now(ClockKind::uptime), uptimeBefore);
}

TEST(ManualExecutor, IsCurrentOnlyOnTheThreadThatBuiltIt) {
  ManualExecutor executor;
  EXPECT_TRUE(executor.isCurrent());
  // Starts true so that the false can only come from the other thread; the join makes the result
  // ready to read.
  bool elsewhere = true;
  std::thread([&] { elsewhere = executor.isCurrent(); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST(ManualExecutor, RunUntilReportsWhenNothingIsLeft) {
  ManualExecutor executor;
  int count = 0;
  executor.postAfter(ClockKind::uptime, seconds(5), [&] { ++count; });
  EXPECT_TRUE(executor.runUntil([&] { return count == 1; }));
  // The only timer has fired, so there is nothing to advance to and the call returns instead of
  // looping.
  EXPECT_FALSE(executor.runUntil([&] { return count == 2; }));
}

TEST(ManualExecutor, RunUntilStopsAtItsTimeLimit) {
  ManualExecutor executor;
  bool fired = false;
  executor.postAfter(ClockKind::uptime, seconds(10), [&] { fired = true; });
  // The timer is 10 s away, beyond the 5 s limit, so it stays pending.
  EXPECT_FALSE(executor.runUntil([&] { return fired; }, seconds(5)));
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace norvale
