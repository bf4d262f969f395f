#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>

#include "NorvaleJP/app/AppHarnessForTesting.h"
#include "NorvaleJP/app/AppTimers.h"

namespace norvale {
namespace app_timers_test {

using namespace std::chrono_literals;

// Shell publications in the next `duration` of virtual time.
std::size_t publicationsIn(AppHarness& harness, Nanoseconds duration) {
  const std::size_t before = harness.publications();
  harness.executor.advance(duration);
  return harness.publications() - before;
}

TEST(AppTimers, TheShellTicksTenTimesASecondAndOnceASecondWhileARecordingClockRuns) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  harness.launch();
  harness.loadPage();
  ASSERT_TRUE(harness.delegate->timers().running());
  ManualExecutor& executor = harness.executor;
  EXPECT_EQ(publicationsIn(harness, 1s), 10u);

  // A clock that turns at every whole second plus 0.5 s of the executor's
  // uptime.
  bool running = true;
  harness.flows->clockTurn = [&]() -> std::optional<std::chrono::nanoseconds> {
    if (!running) return std::nullopt;
    const Nanoseconds now = executor.now(ClockKind::uptime) + 500ms;
    return 1s - now % 1s;
  };
  // The tick already armed comes, and the next waits for the turn.
  EXPECT_EQ(publicationsIn(harness, 100ms), 1u);
  const Nanoseconds turn = [&] {
    const Nanoseconds now = executor.now(ClockKind::uptime) + 500ms;
    return 1s - now % 1s;
  }();
  EXPECT_EQ(publicationsIn(harness, turn + AppTimers::kClockTickMargin - 1ms), 0u);
  EXPECT_EQ(publicationsIn(harness, 1ms), 1u);
  for (int second = 0; second < 3; ++second) {
    EXPECT_EQ(publicationsIn(harness, 999ms), 0u) << second;
    EXPECT_EQ(publicationsIn(harness, 1ms), 1u) << second;
  }

  // The clock stops: the tick armed for its turn comes, then ten a second.
  running = false;
  EXPECT_EQ(publicationsIn(harness, 1s), 1u);
  EXPECT_EQ(publicationsIn(harness, 1s), 10u);
}

}  // namespace app_timers_test
}  // namespace norvale
