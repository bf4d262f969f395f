/*
 * Runs waits on a manual executor and measures them on that executor's own clock, so the tests
 * move time themselves. One test checks how long a wait lasts, the other that cancelling ends it
 * early without an error.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/local-backend/records/LocalBackendSupervisorClock.h"

namespace norvale {
namespace supervisor_clock_test {

using namespace std::chrono_literals;

TEST(LocalBackendSupervisorClock, OneWaitIsAtMost160Seconds) {
  ManualExecutor executor;
  const auto clock = LocalBackendSupervisorClock::uptimeOf(executor.clock());
  const double start = clock.now();
  struct Case {
    double ahead;
    double returnsAfter;
  };
  // The clock keeps moving between cases, so each target is set from a fresh reading: 500 s ahead
  // is cut to 160, and a target already reached costs no time.
  for (const Case c : {Case{500, 160}, Case{3, 3}, Case{0, 0}, Case{-10, 0}}) {
    TaskScope scope(executor);
    bool returned = false;
    const double before = clock.now();
    // The lambda captures nothing and takes its state as parameters, because the closure object is
    // gone after this statement while the coroutine still runs.
    scope.spawn(
        [](const LocalBackendSupervisorClock& clock, double until, bool& returned) -> Task<void> {
          co_await clock.waitUntil(until);
          returned = true;
        }(clock, before + c.ahead, returned));
    executor.runUntil([&] { return returned; });
    EXPECT_TRUE(returned);
    EXPECT_DOUBLE_EQ(clock.now() - before, c.returnsAfter) << c.ahead;
  }
  EXPECT_GT(clock.now(), start);
}

TEST(LocalBackendSupervisorClock, ACancelledWaitReturnsAtOnceWithoutError) {
  ManualExecutor executor;
  const auto clock = LocalBackendSupervisorClock::uptimeOf(executor.clock());
  TaskScope scope(executor);
  bool returned = false;
  std::exception_ptr error;
  TaskHandle handle = scope.spawn(
      [](const LocalBackendSupervisorClock& clock, bool& returned) -> Task<void> {
        co_await clock.waitUntil(clock.now() + 100);
        returned = true;
      }(clock, returned),
      [&](std::exception_ptr e) { error = e; });
  executor.advance(1s);
  const double cancelledAt = clock.now();
  handle.cancel();
  executor.runUntilIdle();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(error);
  // No time passes after the cancel, although 99 of the 100 seconds were left.
  EXPECT_EQ(clock.now(), cancelledAt);
}

}  // namespace supervisor_clock_test
}  // namespace norvale
