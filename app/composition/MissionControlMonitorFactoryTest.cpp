/*
 * Drives monitors built by makeMissionControlMonitor on a ManualExecutor, so time moves only
 * through advance and pending timers can be counted. One sampler double is polled on a timer; the
 * other accepts the change callback and runs it from set. Reports and sample counts accumulate
 * through each test, so every expectation depends on the steps before it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "app/composition/MissionControlMonitorFactory.h"
#include "base/async/ManualExecutor.h"
#include "platform/session/DesktopOverviewSampler.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

class ScriptedOverviewSampler final : public DesktopOverviewSampler {
 public:
  std::optional<bool> overviewActive() override {
    // Counting reads lets a test tell a tick that sampled from one that did not.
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
  EXPECT_EQ(sampler->samples, 1);

  sampler->active = true;
  executor.advance(200ms);
  EXPECT_TRUE(reports.empty()) << "no tick before a quarter second";
  executor.advance(50ms);
  EXPECT_EQ(sampler->samples, 2);
  EXPECT_EQ(reports, std::vector<bool>{true});

  // Unreadable overview state counts as not shown, then shown again.
  sampler->active = std::nullopt;
  // Ticks at 500 ms and 750 ms read nullopt and then true, which adds false and true to the
  // reports.
  executor.advance(250ms);
  sampler->active = true;
  executor.advance(250ms);
  EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));

  // A hidden window is not sampled and ends the presentation.
  visible = false;
  executor.advance(250ms);
  // The four reads are the one at start and those at 250, 500 and 750 ms; the tick at 1000 ms
  // finds the window hidden and adds none.
  EXPECT_EQ(sampler->samples, 4);
  EXPECT_EQ(reports, (std::vector<bool>{true, false, true, false}));

  monitor->stop();
  executor.advance(1s);
  EXPECT_EQ(sampler->samples, 4);
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

class AnnouncingOverviewSampler final : public DesktopOverviewSampler {
 public:
  std::optional<bool> overviewActive() override {
    // AnnouncedTicks reads this too when it settles its timer, so the count exceeds the monitor's
    // own samples and is only compared with an earlier value.
    ++samples;
    return active;
  }
  bool announceChanges(std::function<void()> callback) override {
    onChange = std::move(callback);
    return true;
  }
  void set(std::optional<bool> value) {
    // The value must be stored before the callback runs, because the callback reads it back
    // through overviewActive within the same call.
    active = value;
    if (onChange) onChange();
  }
  std::optional<bool> active = false;
  int samples = 0;
  std::function<void()> onChange;
};

TEST(MissionControlMonitorFactory,
     AnAnnouncingSamplerIsFollowedWithoutATimerWhileTheOverviewIsOff) {
  ManualExecutor executor;
  auto sampler = std::make_shared<AnnouncingOverviewSampler>();
  bool visible = true;
  std::vector<bool> reports;
  auto monitor = makeMissionControlMonitor(
      [&] { return visible; }, [&](bool shown) { reports.push_back(shown); }, executor, sampler);
  monitor->start();
  EXPECT_EQ(executor.pendingTimerCount(), 0u);

  // Announced changes are reported at once.
  sampler->set(true);
  EXPECT_EQ(reports, std::vector<bool>{true});
  sampler->set(std::nullopt);
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
  EXPECT_EQ(executor.pendingTimerCount(), 0u);

  // While the overview is on, the window's visibility is followed on the
  // monitor's ticks, which end with the overview.
  sampler->set(true);
  visible = false;
  executor.advance(200ms);
  EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));
  executor.advance(50ms);
  EXPECT_EQ(reports, (std::vector<bool>{true, false, true, false}));
  visible = true;
  // The timer is re-armed while the overview is active even if the window is hidden, so the next
  // tick notices the window's return.
  executor.advance(250ms);
  EXPECT_EQ(reports, (std::vector<bool>{true, false, true, false, true}));
  sampler->set(false);
  EXPECT_EQ(reports, (std::vector<bool>{true, false, true, false, true, false}));
  const int samples = sampler->samples;
  executor.advance(1s);
  EXPECT_EQ(sampler->samples, samples);
  EXPECT_EQ(executor.pendingTimerCount(), 0u);

  // A stopped monitor hears nothing and keeps no timer; a restarted one
  // follows again.
  sampler->set(true);
  monitor->stop();
  EXPECT_EQ(reports.back(), false);
  const std::size_t reported = reports.size();
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
  // The sampler still holds its callback after stop, but AnnouncedTicks has dropped the monitor's,
  // so neither change adds a report.
  sampler->set(false);
  sampler->set(true);
  EXPECT_EQ(reports.size(), reported);
  monitor->start();
  // Starting samples at once, and the overview is still active from the last set, so true is
  // reported without a new announcement and one timer is armed.
  EXPECT_EQ(reports.back(), true);
  EXPECT_EQ(executor.pendingTimerCount(), 1u);
  monitor.reset();
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
  // The sampler outlives the monitor here; its callback holds only a weak pointer, so this late
  // announcement reaches nothing.
  sampler->set(false);
}

}  // namespace
}  // namespace norvale
