#pragma once

#include <functional>
#include <string>

#include "platform/ui/CubicBezier.h"

namespace norvale {

class UIWindow;

// The view of the cover that hides a window's content while it starts: the
// page colour filling the container and a logo in its middle. It never takes
// pointer input: every press, motion and scroll reaches the views below it.
// Main thread only; `done` of a fade runs on the main loop.
class LaunchCoverView {
 public:
  virtual ~LaunchCoverView() = default;

  // Shows the named brand image; a name that cannot be loaded leaves the
  // logo empty.
  virtual void setLogo(const std::string& imageName) = 0;
  // True until detach(): the cover still lies over its container.
  virtual bool isAttached() const = 0;
  // The window the cover is shown in, or null.
  virtual UIWindow* window() const = 0;
  // Fades the cover to fully transparent; `done` runs once when the fade
  // has run its course, never after detach().
  virtual void fadeOut(double seconds, CubicBezier timing, std::function<void()> done) = 0;
  // Takes the cover out of its container for good, ending any fade.
  virtual void detach() = 0;
};

}  // namespace norvale
