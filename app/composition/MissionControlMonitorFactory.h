#pragma once

#include <functional>
#include <memory>

#include "features/shell/host/MissionControlMonitor.h"

namespace norvale {

class DesktopOverviewSampler;
class Executor;

// The monitor's sample over the desktop's overview state: while the overview
// shows, a snapshot with one overview-layer window of the overview's owner;
// while it does not, a snapshot without windows; nothing when the state
// could not be read (which the monitor counts as not shown). The sample
// shares the sampler; main thread, like the sampler.
MissionControlMonitor::Sample overviewSample(std::shared_ptr<DesktopOverviewSampler> sampler);

// The main window's overview monitor: samples `sampler` through
// overviewSample on `mainExecutor` (which must outlive the monitor), four
// times a second; a sampler that announces its changes is sampled on each
// announcement instead, and four times a second only while the overview is
// active (the window's visibility then still matters). Not started.
std::unique_ptr<MissionControlMonitor> makeMissionControlMonitor(
    std::function<bool()> isWindowVisible, std::function<void(bool)> onPresentation,
    Executor& mainExecutor, std::shared_ptr<DesktopOverviewSampler> sampler);

// The same with the desktop's own sampler: GNOME Shell's overview state,
// followed on the session bus (also when GNOME Shell starts later), else one
// that never shows when there is no session bus. Blocks for at most one bus
// connection; call once, on the main thread, when the main window is set up.
std::unique_ptr<MissionControlMonitor> makeMissionControlMonitor(
    std::function<bool()> isWindowVisible, std::function<void(bool)> onPresentation,
    Executor& mainExecutor);

}  // namespace norvale
