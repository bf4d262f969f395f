/*
 * Checks the monitor's reports and sample counts on a manual clock, where advancing 250 ms gives
 * one tick. Fixture feeds it a visibility flag and a snapshot that tests change between ticks; the
 * last test replaces the schedule to deliver a cancelled tick.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/shell/host/MissionControlMonitor.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Snapshot = MissionControlMonitor::Snapshot;

struct Fixture {
  Fixture()
      : monitor([this] { return visible; }, [this](bool shown) { reports.push_back(shown); },
                [this] {
                  ++samples;
                  return snapshot;
                },
                MissionControlMonitor::executorSchedule(executor)) {}

  ManualExecutor executor;
  bool visible = true;
  std::optional<Snapshot> snapshot = Snapshot{{40}, {}};
  int samples = 0;
  std::vector<bool> reports;
  // Declared last, so it is built after the executor and values its functions use, and destroyed
  // before them.
  MissionControlMonitor monitor;
};

TEST(MissionControlMonitor, ReportsOnlyChangesOfAnOverviewWindowInLayer18) {
  Fixture f;
  f.monitor.start();
  EXPECT_TRUE(f.reports.empty());
  struct Step {
    std::optional<Snapshot> snapshot;
    bool visible;
    std::vector<bool> reports;
  };
  // `reports` is the whole history after each step, not what the step adds: hiding the window
  // turns {true} into {true, false}.
  const Step steps[] = {
      {Snapshot{{40}, {{40, 5}}}, true, {}},   // the owner in another layer
      {Snapshot{{40}, {{41, 18}}}, true, {}},  // layer 18 of another process
      {Snapshot{{40}, {{41, 3}, {40, 18}}}, true, {true}},
      {Snapshot{{40}, {{40, 18}}}, true, {true}},          // the same picture: nothing new
      {Snapshot{{40}, {{40, 18}}}, false, {true, false}},  // window hidden
      {std::nullopt, true, {true, false}},                 // no overview owner: no snapshot
  };
  for (const auto& step : steps) {
    f.snapshot = step.snapshot;
    f.visible = step.visible;
    f.executor.advance(250ms);
    EXPECT_EQ(f.reports, step.reports);
  }
}

TEST(MissionControlMonitor, AHiddenWindowTakesNoSample) {
  Fixture f;
  f.visible = false;
  f.monitor.start();
  // One second covers four ticks, each stopping at the visibility test.
  f.executor.advance(1s);
  EXPECT_EQ(f.samples, 0);
}

TEST(MissionControlMonitor, StopEndsAPresentationOnceAndLateTicksDoNothing) {
  Fixture f;
  f.snapshot = Snapshot{{40}, {{40, 18}}};
  f.monitor.start();
  f.monitor.start();  // polls and schedules once
  EXPECT_EQ(f.samples, 1);
  EXPECT_EQ(f.executor.pendingTimerCount(), 1u);
  f.monitor.stop();
  f.monitor.stop();
  // The second stop() adds nothing, since the first already ended the presentation.
  EXPECT_EQ(f.reports, (std::vector<bool>{true, false}));
  f.executor.advance(1s);
  EXPECT_EQ(f.samples, 1);

  Fixture quiet;
  quiet.monitor.start();
  quiet.monitor.stop();
  // Nothing was shown, so there is no end to report.
  EXPECT_TRUE(quiet.reports.empty());
}

TEST(MissionControlMonitor, ATickOfAnOlderGenerationIsIgnored) {
  std::vector<std::function<void()>> ticks;
  int samples = 0;
  MissionControlMonitor monitor([] { return true; }, [](bool) {},
                                [&samples] {
                                  ++samples;
                                  return std::optional<Snapshot>();
                                },
                                [&ticks](double, std::function<void()> tick) {
                                  // Keeps the ticks for the test to run by hand; the returned
                                  // cancel does nothing, so the generation check alone has to stop
                                  // a late one.
                                  ticks.push_back(std::move(tick));
                                  return [] {};
                                });
  monitor.start();
  monitor.stop();
  monitor.start();
  ASSERT_EQ(ticks.size(), 2u);
  ticks[0]();  // delivered late by the cancelled schedule
  // The two starts polled once each; the old tick adds nothing, the current one makes it 3.
  EXPECT_EQ(samples, 2);
  ticks[1]();
  EXPECT_EQ(samples, 3);
}

}  // namespace
}  // namespace norvale
