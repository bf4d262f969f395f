#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/check/WeakPtr.h"

namespace norvale {

class Executor;

// Finds out by polling, four times a second, whether the desktop's overview
// of all windows is showing the application's window, and reports each
// change through `onPresentation`. It counts as shown while the window is
// visible and the overview's owner has an on-screen window in the overview
// layer (18). How to sample and how to schedule are given as functions; the
// composition root binds the desktop's overview state (GNOME Shell's, where
// it exists) and a main-loop timer.
//
// Main thread only. Callbacks may call start() or stop(); a tick of an older
// generation does nothing.
class MissionControlMonitor {
 public:
  static constexpr std::int64_t kOverviewLayer = 18;
  static constexpr double kInterval = 0.25;

  struct WindowMetadata {
    std::int32_t ownerPID = 0;
    std::int64_t layer = 0;
  };
  struct Snapshot {
    std::set<std::int32_t> dockPIDs;
    std::vector<WindowMetadata> windows;
  };
  using Sample = std::function<std::optional<Snapshot>()>;
  using Cancel = std::function<void()>;
  using Schedule = std::function<Cancel(double interval, std::function<void()> callback)>;

  MissionControlMonitor(std::function<bool()> isWindowVisible,
                        std::function<void(bool)> onPresentation, Sample sample, Schedule schedule);
  ~MissionControlMonitor();
  MissionControlMonitor(const MissionControlMonitor&) = delete;
  MissionControlMonitor& operator=(const MissionControlMonitor&) = delete;

  void start();
  void stop();

  bool running() const { return running_; }
  bool presented() const { return presented_; }

  // A repeating timer on `executor` (the main loop's), for `schedule`.
  static Schedule executorSchedule(Executor& executor);

 private:
  void poll();

  Sample sample_;
  std::function<bool()> isWindowVisible_;
  std::function<void(bool)> onPresentation_;
  Schedule schedule_;
  Cancel cancelTimer_;
  std::uint64_t generation_ = 0;
  bool running_ = false;
  bool presented_ = false;
  // Last: the pointers it hands out turn null before any other member goes.
  WeakPtrFactory<MissionControlMonitor> weakFactory_{this};
};

}  // namespace norvale
