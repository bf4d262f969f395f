#pragma once

#include <cstdint>

#include "platform/ui/UIColor.h"

namespace norvale {

// The native view a web pane is shown in, as the pane machinery sees it: how
// it is hidden and shown again, and which window it sits in. The composition
// root adapts its toolkit's widget to this; tests use a plain record.
//
// Main thread only. Hosts and gates hold it weakly where the native view may
// go away before them.
class PaneSurface {
 public:
  virtual ~PaneSurface() = default;

  virtual void setAlpha(double alpha) = 0;
  virtual bool isAccessibilityHidden() const = 0;
  virtual void setAccessibilityHidden(bool hidden) = 0;
  // While off, pointer input passes through the view as if it were absent.
  virtual void setHitTesting(bool enabled) = 0;
  // Moves keyboard focus out of the view when the view or one of its
  // descendants has it.
  virtual void releaseFocus() = 0;
  // Paints `color` over the whole view, behind everything inside it, until
  // the next call.
  virtual void setBackgroundColor(UIColor color) = 0;

  // An identity of the window the view is in, stable for that window's life
  // and never reused while the process runs; 0 when the view is in no window.
  virtual std::uint64_t windowID() const = 0;
  // The window is on screen (shown and not minimised) and the view is not
  // hidden, itself or through an ancestor.
  virtual bool isShownInVisibleWindow() const = 0;
  // The window is the one that receives keyboard input.
  virtual bool isInKeyWindow() const = 0;
  // A sheet is attached to the window or the application shows a modal
  // window: nothing in this window may take input.
  virtual bool isBlockedByModal() const = 0;
};

}  // namespace norvale
