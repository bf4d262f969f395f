#pragma once

#include <optional>

namespace norvale {

// Tells whether the desktop's overview of all windows (GNOME Shell's
// Activities overview) is showing right now. The overview monitor asks four
// times a second on the main thread, so an answer is given at once, from
// what the sampler already knows, never by waiting for the desktop.
class DesktopOverviewSampler {
 public:
  virtual ~DesktopOverviewSampler() = default;

  // True while the overview shows, false while it does not, nothing when
  // the state is not known (yet).
  virtual std::optional<bool> overviewActive() = 0;
};

// For desktops without an overview the application can see: always false.
class NeverActiveOverviewSampler final : public DesktopOverviewSampler {
 public:
  std::optional<bool> overviewActive() override { return false; }
};

}  // namespace norvale
