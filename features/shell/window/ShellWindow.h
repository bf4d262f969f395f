#pragma once

#include "platform/ui/UIGeometry.h"

namespace norvale {

// Layout rules of the main window's note editor. Pure; any thread.
struct ShellWindow {
  static constexpr double kNoteColumnWidth = 624;
  static constexpr double kNoteColumnMargin = 64;  // in total, half on each side
  static constexpr double kDragRegionHeight = 48;

  // The note column inside a container of the given width: centred, as wide
  // as possible up to 624 points, and 64 points narrower than a narrow
  // container (never below 0). x is relative to the container.
  static UIRect noteColumnFrame(UISize container);
  // The note viewport spans the container's full width.
  static UIRect noteViewportFrame(UISize container);
  // The band along the top of the window content that drags the window.
  static UIRect dragRegionFrame(UISize content);
};

}  // namespace norvale
