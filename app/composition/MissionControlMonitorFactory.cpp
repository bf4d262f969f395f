#include "app/composition/MissionControlMonitorFactory.h"

#include <chrono>
#include <cstdint>
#include <utility>

#include "base/async/Executor.h"
#include "base/async/OneShotTimer.h"
#include "base/check/Verify.h"
#include "platform/glib/GnomeShellOverviewSampler.h"

namespace norvale {
namespace {

// The desktop does not say which process draws its overview, and the
// monitor needs only that some overview owner has a window in its layer.
constexpr std::int32_t kOverviewOwner = 0;

// The monitor's ticks for a sampler that announces its changes. The
// overview only counts as shown while it is active, so while it is not,
// nothing can change without an announcement and no timer runs; while it
// is, the window's visibility may still change, and the ticks come at the
// monitor's interval as on any other desktop.
class AnnouncedTicks {
 public:
  AnnouncedTicks(std::shared_ptr<DesktopOverviewSampler> sampler, Executor& executor)
      : sampler_(std::move(sampler)), executor_(executor) {}

  MissionControlMonitor::Cancel follow(double interval, std::function<void()> callback) {
    cancelTimer();
    interval_ = std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(interval));
    callback_ = std::move(callback);
    const std::uint64_t generation = ++generation_;
    settleTimer();
    std::weak_ptr<AnnouncedTicks> weak = self_;
    return [weak, generation] {
      auto self = weak.lock();
      if (!self || self->generation_ != generation) return;
      ++self->generation_;
      self->callback_ = nullptr;
      self->cancelTimer();
    };
  }

  void changed() {
    if (!callback_) return;
    const std::uint64_t generation = generation_;
    std::function<void()> callback = callback_;
    callback();
    if (generation == generation_) settleTimer();
  }

  std::weak_ptr<AnnouncedTicks> self_;

 private:
  void settleTimer() {
    const bool active = sampler_->overviewActive().value_or(false);
    if (!active) {
      cancelTimer();
    } else if (!timer_.isRunning()) {
      timer_.start(executor_, ClockKind::uptime, interval_, [this] { changed(); });
    }
  }

  void cancelTimer() { timer_.cancel(); }

  std::shared_ptr<DesktopOverviewSampler> sampler_;
  Executor& executor_;
  Nanoseconds interval_{};
  std::function<void()> callback_;
  OneShotTimer timer_;
  std::uint64_t generation_ = 0;
};

MissionControlMonitor::Schedule overviewSchedule(
    const std::shared_ptr<DesktopOverviewSampler>& sampler, Executor& executor) {
  auto ticks = std::make_shared<AnnouncedTicks>(sampler, executor);
  ticks->self_ = ticks;
  std::weak_ptr<AnnouncedTicks> weak = ticks;
  if (!sampler->announceChanges([weak] {
        if (auto self = weak.lock()) self->changed();
      }))
    return MissionControlMonitor::executorSchedule(executor);
  // The schedule owns the ticks; the sampler only reaches them weakly.
  return [ticks](double interval, std::function<void()> callback) {
    return ticks->follow(interval, std::move(callback));
  };
}

}  // namespace

MissionControlMonitor::Sample overviewSample(std::shared_ptr<DesktopOverviewSampler> sampler) {
  VERIFY(sampler);
  return [sampler = std::move(sampler)]() -> std::optional<MissionControlMonitor::Snapshot> {
    const std::optional<bool> active = sampler->overviewActive();
    if (!active) return std::nullopt;
    MissionControlMonitor::Snapshot snapshot;
    snapshot.dockPIDs.insert(kOverviewOwner);
    if (*active)
      snapshot.windows.push_back({kOverviewOwner, MissionControlMonitor::kOverviewLayer});
    return snapshot;
  };
}

std::unique_ptr<MissionControlMonitor> makeMissionControlMonitor(
    std::function<bool()> isWindowVisible, std::function<void(bool)> onPresentation,
    Executor& mainExecutor, std::shared_ptr<DesktopOverviewSampler> sampler) {
  VERIFY(sampler);
  MissionControlMonitor::Schedule schedule = overviewSchedule(sampler, mainExecutor);
  return std::make_unique<MissionControlMonitor>(
      std::move(isWindowVisible), std::move(onPresentation), overviewSample(std::move(sampler)),
      std::move(schedule));
}

std::unique_ptr<MissionControlMonitor> makeMissionControlMonitor(
    std::function<bool()> isWindowVisible, std::function<void(bool)> onPresentation,
    Executor& mainExecutor) {
  std::shared_ptr<DesktopOverviewSampler> sampler = makeDesktopOverviewSampler();
  return makeMissionControlMonitor(std::move(isWindowVisible), std::move(onPresentation),
                                   mainExecutor, std::move(sampler));
}

}  // namespace norvale
