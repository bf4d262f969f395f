#pragma once

#include <functional>
#include <optional>

#include "platform/ui/UIColor.h"
#include "platform/ui/UISubscription.h"

namespace norvale {

// The desktop-wide settings the native views follow: the light or dark
// appearance and whether the user asked for reduced motion. The application
// may override the appearance for its own windows (the user's choice in its
// settings, a test profile); appearance() then reports the override. Main thread
// only; observers run on the main loop after a change, never inside the call
// that registered them, and may register or drop observers themselves.
class DesktopSettings {
 public:
  virtual ~DesktopSettings() = default;

  virtual Appearance appearance() const = 0;
  virtual bool prefersReducedMotion() const = 0;

  // None follows the desktop again. Observers run when the effective
  // appearance changed.
  virtual void setAppearanceOverride(std::optional<Appearance> appearance) = 0;

  // Called after either setting changed (possibly once for several changes).
  virtual UISubscription observe(std::function<void()> changed) = 0;
};

}  // namespace norvale
