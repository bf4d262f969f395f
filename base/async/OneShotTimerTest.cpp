/*
 * Drives a OneShotTimer on a ManualExecutor, so that each deadline is reached to the millisecond
 * without real waiting. The tests cover a plain firing, the ways to end a timer early, and jobs
 * that act on their own handle. Besides counting runs, they check pendingTimerCount() to show that
 * nothing stays behind on the executor.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/OneShotTimer.h"

namespace norvale {
namespace {

using std::chrono::milliseconds;

TEST(OneShotTimer, FiresOnceAndEndsIdle) {
  ManualExecutor executor;
  OneShotTimer timer;
  int fired = 0;
  timer.start(executor, ClockKind::uptime, milliseconds(100), [&] { ++fired; });
  EXPECT_TRUE(timer.isRunning());
  // One millisecond short of the deadline; the next advance lands on it exactly.
  executor.advance(milliseconds(99));
  EXPECT_EQ(fired, 0);
  executor.advance(milliseconds(1));
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer.isRunning());
  executor.advance(milliseconds(500));
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

// Each way a timer can be ended before it fires leaves nothing pending and
// never runs the job.
TEST(OneShotTimer, NeverFiresOnceCancelledReplacedOrDestroyed) {
  struct Case {
    const char* name;
    // Ends the first job's chance; gets the handle holder.
    void (*end)(std::optional<OneShotTimer>& timer, ManualExecutor& executor, int& second);
    // How often the replacement job should run: once for a restart, otherwise not at all.
    int secondRuns;
  };
  const Case cases[] = {
      {"cancelled", [](std::optional<OneShotTimer>& t, ManualExecutor&, int&) { t->cancel(); }, 0},
      {"destroyed", [](std::optional<OneShotTimer>& t, ManualExecutor&, int&) { t.reset(); }, 0},
      {"restarted",
       [](std::optional<OneShotTimer>& t, ManualExecutor& executor, int& second) {
         // Armed at 40 ms for 50 ms more, so it is due at 90 ms, before the first job would have
         // been.
         t->start(executor, ClockKind::uptime, milliseconds(50), [&second] { ++second; });
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor executor;
    // Optional so that a case can destroy the handle midway. It is declared after the executor and
    // so goes first, while its destructor can still cancel there.
    std::optional<OneShotTimer> timer;
    timer.emplace();
    int first = 0;
    int second = 0;
    timer->start(executor, ClockKind::uptime, milliseconds(100), [&] { ++first; });
    executor.advance(milliseconds(40));
    c.end(timer, executor, second);
    // Reaches 240 ms, past both the first deadline at 100 ms and the replacement's at 90 ms.
    executor.advance(milliseconds(200));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, c.secondRuns);
    EXPECT_EQ(executor.pendingTimerCount(), 0u);
  }
}

// The job may arm the timer again (a poll) or destroy the owner of the
// handle (a watchdog that closes its host).
TEST(OneShotTimer, ItsJobMayRestartItOrDestroyItsOwner) {
  ManualExecutor executor;
  {
    OneShotTimer poll;
    std::vector<Nanoseconds> at;
    const Nanoseconds start = executor.clock().now(ClockKind::uptime);
    std::function<void()> tick = [&] {
      at.push_back(executor.clock().now(ClockKind::uptime) - start);
      // Starting from inside the job works because the handle is already idle by then. Runs at 10
      // and 20 ms start it again; the third, at 30 ms, does not, so the poll ends.
      if (at.size() < 3) poll.start(executor, ClockKind::uptime, milliseconds(10), tick);
    };
    poll.start(executor, ClockKind::uptime, milliseconds(10), tick);
    executor.advance(milliseconds(100));
    EXPECT_EQ(at, (std::vector<Nanoseconds>{milliseconds(10), milliseconds(20), milliseconds(30)}));
    EXPECT_FALSE(poll.isRunning());
  }
  auto owner = std::make_unique<OneShotTimer>();
  // The job destroys the handle that armed it. The executor has moved the job out of its map
  // before calling it, so the running closure outlives the handle.
  owner->start(executor, ClockKind::uptime, milliseconds(10), [&] { owner.reset(); });
  executor.advance(milliseconds(10));
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

}  // namespace
}  // namespace norvale
