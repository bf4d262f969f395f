#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/AppHarnessForTesting.h"
#include "app/AppTimers.h"
#include "base/async/MainLoopActivity.h"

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

// A main loop whose quiet the test decides; counts the ticks' marks.
class LoopStub final : public MainLoopActivity {
 public:
  bool quiet = false;
  int marks = 0;
  void mark() override { ++marks; }
  bool quietSinceMark() const override { return quiet; }
};

TEST(AppTimers, AShellTickOnAQuietLoopKeepsTheHomeChatButPublishesNothing) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  harness.launch();
  harness.loadPage();
  LoopStub loop;
  harness.delegate->timers().setMainLoopActivity(&loop);

  struct Case {
    const char* name;
    bool quiet;
    bool clockRuns;
    std::size_t publications;
  };
  const Case cases[] = {
      {"something ran since the last tick", false, false, 10},
      {"nothing ran since the last tick", true, false, 0},
      // The clock moves on with time alone: its ticks publish regardless.
      {"nothing ran, but a recording clock turns", true, true, 1},
  };
  for (const Case& c : cases) {
    ManualExecutor& executor = harness.executor;
    harness.flows->clockTurn = [&, clockRuns = c.clockRuns]() {
      std::optional<std::chrono::nanoseconds> turn;
      if (clockRuns) turn = 1s - executor.now(ClockKind::uptime) % 1s;
      return turn;
    };
    // The tick already armed under the previous case comes first.
    harness.executor.advance(1s);
    loop.quiet = c.quiet;
    const int marks = loop.marks;
    const std::size_t chats = harness.flows->homeChatUpdates;
    const std::uint64_t quietTicks = harness.delegate->timers().quietShellTicks();
    EXPECT_EQ(publicationsIn(harness, 1s), c.publications) << c.name;
    const int ticks = loop.marks - marks;
    EXPECT_EQ(ticks, c.clockRuns ? 1 : 10) << c.name;
    EXPECT_EQ(harness.flows->homeChatUpdates - chats, static_cast<std::size_t>(ticks)) << c.name;
    EXPECT_EQ(harness.delegate->timers().quietShellTicks() - quietTicks,
              c.publications == 0 ? 10u : 0u)
        << c.name;
  }
  harness.flows->clockTurn = nullptr;
}

}  // namespace app_timers_test
}  // namespace norvale
