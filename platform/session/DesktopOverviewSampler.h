#pragma once

#include <functional>
#include <optional>

namespace norvale {

// Tells whether the desktop's overview of all windows (GNOME Shell's
// Activities overview) is showing right now. The overview monitor asks on
// the main thread, so an answer is given at once, from what the sampler
// already knows, never by waiting for the desktop. A sampler that can tell
// when its answer changes says so through announceChanges, and is then not
// asked on a timer while the overview is not showing.
class DesktopOverviewSampler {
 public:
  virtual ~DesktopOverviewSampler() = default;

  // True while the overview shows, false while it does not, nothing when
  // the state is not known (yet).
  virtual std::optional<bool> overviewActive() = 0;

  // From now on runs `onChange` after each change of overviewActive()'s
  // answer, from the main loop (never from inside overviewActive()), in
  // place of an earlier one. False when this sampler cannot tell its
  // changes: it must then be asked repeatedly.
  virtual bool announceChanges(std::function<void()> onChange) {
    (void)onChange;
    return false;
  }
};

// For desktops without an overview the application can see: always false.
class NeverActiveOverviewSampler final : public DesktopOverviewSampler {
 public:
  std::optional<bool> overviewActive() override { return false; }
  // The answer never changes, so there is never anything to announce.
  bool announceChanges(std::function<void()>) override { return true; }
};

}  // namespace norvale
