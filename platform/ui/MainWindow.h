#pragma once

#include <cstdint>
#include <functional>

#include "platform/ui/UIWindow.h"

namespace norvale {

// The application's main window as the application layer drives it. Main
// thread only.
class MainWindow : public UIWindow {
 public:
  // Centres the window on its screen.
  virtual void center() = 0;
  // Puts the window's outer frame into the top-right corner of the work
  // area of the monitor it is on. Does nothing where the desktop keeps
  // window placement to itself (Wayland).
  virtual void moveToTopRightCorner() = 0;
  // Shows the window, makes it the key window and brings it to the front.
  virtual void present() = 0;
  // Takes the window off screen without destroying it.
  virtual void hide() = 0;
  // Restores a minimised window.
  virtual void deminiaturize() = 0;
  // The window's serial identity (never 0, never reused in the process).
  virtual std::uint64_t identity() const = 0;

  // The user asked to close the window (its close button, the window
  // manager). Set: the owner decides what happens; unset: the window hides.
  std::function<void()> onCloseRequest;
};

}  // namespace norvale
