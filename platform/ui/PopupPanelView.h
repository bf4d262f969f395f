#pragma once

#include "platform/ui/UIGeometry.h"

namespace norvale {

// A rounded, shadowed panel laid over a window's content, above every other
// view in it, holding one embedded view (a web page). It is a view inside
// the window, not a window of its own. Frames are in the window's content
// coordinates. Main thread only.
class PopupPanelView {
 public:
  virtual ~PopupPanelView() = default;

  virtual void setFrame(UIRect frame) = 0;
  virtual UIRect frame() const = 0;
  // Takes the panel out of the window for good; later calls do nothing.
  virtual void remove() = 0;
  virtual bool isInWindow() const = 0;
};

}  // namespace norvale
