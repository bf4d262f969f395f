/*
 * Drives the monitor with a hand-advanced executor and a scripted sampler, so the quarter-second
 * rhythm is checked without real waiting. Each step changes the sampler's state or the window's
 * visibility, advances the clock, then compares the number of samples and the list of reports.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "NorvaleJP/shell/MissionControlMonitorFactory.h"
#include "core/async/ManualExecutor.h"
#include "platform/session/DesktopOverviewSampler.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

class ScriptedOverviewSampler final : public DesktopOverviewSampler {
 public:
  std::optional<bool> overviewActive() override {
    ++samples;
    return active;
  }
  std::optional<bool> active = false;
  int samples = 0;
};

TEST(MissionControlMonitorFactory, ReportsTheDesktopOverviewOnTheMainLoopFourTimesASecond) {
  ManualExecutor executor;
  auto sampler = std::make_shared<ScriptedOverviewSampler>();
  bool visible = true;
  std::vector<bool> reports;
  auto monitor = makeMissionControlMonitor(
      [&] { return visible; }, [&](bool shown) { reports.push_back(shown); }, executor, sampler);
  monitor->start();
  // start() samples once by itself; the false it reads produces no report, as the empty list below
  // shows.
  EXPECT_EQ(sampler->samples, 1);

  sampler->active = true;
  executor.advance(200ms);
  EXPECT_TRUE(reports.empty()) << "no tick before a quarter second";
  executor.advance(50ms);
  EXPECT_EQ(sampler->samples, 2);
  EXPECT_EQ(reports, std::vector<bool>{true});

  // Unreadable overview state counts as not shown, then shown again.
  sampler->active = std::nullopt;
  executor.advance(250ms);
  sampler->active = true;
  executor.advance(250ms);
  EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));

  // A hidden window is not sampled and ends the presentation.
  visible = false;
  executor.advance(250ms);
  EXPECT_EQ(sampler->samples, 4);
  EXPECT_EQ(reports, (std::vector<bool>{true, false, true, false}));

  monitor->stop();
  // A full second would hold four ticks, so an unchanged count shows that stop() ended the
  // sampling and left no timer pending.
  executor.advance(1s);
  EXPECT_EQ(sampler->samples, 4);
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

}  // namespace
}  // namespace norvale
