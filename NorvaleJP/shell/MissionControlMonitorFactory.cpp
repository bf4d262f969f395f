/*
 * Builds a monitor that learns from a sampler whether the desktop overview is open. overviewSample
 * translates the sampler's answer into the window snapshot the monitor takes. The shorter
 * makeMissionControlMonitor creates the desktop's own sampler and passes it to the longer one,
 * which accepts any sampler.
 */
#include "NorvaleJP/shell/MissionControlMonitorFactory.h"

#include <utility>

#include "core/base/Verify.h"
#include "platform/glib/GnomeShellOverviewSampler.h"

namespace norvale {
namespace {

// The desktop does not say which process draws its overview, and the
// monitor needs only that some overview owner has a window in its layer.
constexpr std::int32_t kOverviewOwner = 0;

}  // namespace

// The sampler must not be null, and the returned function keeps it alive. An unknown state gives
// no snapshot, which differs from a closed overview: that gives the owner without windows. An open
// one adds a window of the same owner in the overview layer.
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
  return std::make_unique<MissionControlMonitor>(
      std::move(isWindowVisible), std::move(onPresentation), overviewSample(std::move(sampler)),
      MissionControlMonitor::executorSchedule(mainExecutor));
}

std::unique_ptr<MissionControlMonitor> makeMissionControlMonitor(
    std::function<bool()> isWindowVisible, std::function<void(bool)> onPresentation,
    Executor& mainExecutor) {
  std::shared_ptr<DesktopOverviewSampler> sampler = makeDesktopOverviewSampler();
  return makeMissionControlMonitor(std::move(isWindowVisible), std::move(onPresentation),
                                   mainExecutor, std::move(sampler));
}

}  // namespace norvale
