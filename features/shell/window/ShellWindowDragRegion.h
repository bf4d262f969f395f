#pragma once

#include <vector>

#include "platform/ui/UIGeometry.h"

namespace norvale {

// Which points of the band along the top of the window drag the window.
// The page's own title-bar controls sit between 4 and 44 points from the
// top, in the leftmost 280 and the rightmost 200 points; presses there reach
// the page, every other press in the band starts a window drag. Pure; any
// thread.
struct ShellWindowDragRegion {
  static constexpr double kBandTop = 4;
  static constexpr double kBandBottom = 44;
  static constexpr double kLeftControls = 280;
  static constexpr double kRightControls = 200;

  // True when a press at `point` (region coordinates) drags the window.
  static bool drags(UIPoint point, UISize region, bool hidden);
  // The same answer as whole-pixel rectangles, for a desktop that routes
  // input by region: a pixel row y covers the points y ... y + 1.
  static std::vector<UIRect> inputRects(UISize region);
};

}  // namespace norvale
