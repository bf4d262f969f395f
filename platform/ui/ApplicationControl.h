#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace norvale {

// The running application as a whole: whether one of its windows holds the
// desktop's focus, bringing it to the front, its icon, and leaving the main
// loop. Main thread only; `onActiveChanged` runs from the main loop when the
// active state changes.
class ApplicationControl {
 public:
  virtual ~ApplicationControl() = default;

  virtual void activateIgnoringOtherApps() = 0;
  // Any window of ours holds the desktop's keyboard focus.
  virtual bool isActive() const = 0;
  // The main loop returns after the current iteration.
  virtual void leaveMainLoop() = 0;
  // The application icon from a PNG; none or an unreadable file keeps the
  // default icon.
  virtual void setIcon(const std::optional<std::filesystem::path>& png) = 0;

  std::function<void(bool active)> onActiveChanged;
};

}  // namespace norvale
