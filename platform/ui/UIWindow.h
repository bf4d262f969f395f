#pragma once

#include <functional>

#include "platform/ui/UIGeometry.h"
#include "platform/ui/UISubscription.h"

namespace norvale {

// How much of a window the user can see. The desktop reports no occlusion
// by other windows on X11 or Wayland (GTK 3), so `occluded` is true only
// while the window is not mapped; an implementation that can tell more sets
// it from the real signal.
struct WindowPresence {
  bool visible = false;    // shown (mapped) on screen
  bool minimized = false;  // iconified
  bool occluded = false;   // not visible on screen at all
  bool active = false;     // holds the keyboard focus of the desktop
  bool fullscreen = false;
  friend bool operator==(const WindowPresence&, const WindowPresence&) = default;

  bool fullyVisible() const { return visible && !minimized && !occluded; }
};

// What happened to a window, for views that close themselves when the user
// moves on (popups).
enum class WindowEventKind {
  presenceChanged,  // WindowPresence changed
  resized,          // the content size changed
  resignedActive,   // the window lost the desktop's keyboard focus
  closing,          // the window is about to close or hide
  pointerPressed,   // a primary or secondary button press anywhere in it
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::presenceChanged;
  UIPoint point;  // pointerPressed: where, in content coordinates
};

// A top-level window as the native views use it. Main thread only;
// observers run on the main loop and see every event in order. An observer
// may drop its own subscription while it runs.
class UIWindow {
 public:
  virtual ~UIWindow() = default;

  virtual WindowPresence presence() const = 0;
  virtual UISize contentSize() const = 0;
  // A sheet or a modal dialog of this application sits on the window.
  virtual bool hasModalOnTop() const = 0;

  virtual UISubscription observe(std::function<void(const WindowEvent&)> observer) = 0;
};

}  // namespace norvale
