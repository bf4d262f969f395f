#pragma once

#include <optional>
#include <vector>

#include "platform/ui/UIGeometry.h"

namespace norvale {

// Which points of the band along the top of the window drag the window:
// only those where the shell page has no control. The page's title-bar
// controls sit between 4 and 44 points from the top, in the leftmost 280
// and the rightmost 200 points: presses there always reach the page. The
// page also reports the rectangles of every control that reaches into the
// band (as whole pixels, in the band's coordinates, which are the page's),
// wherever it is (a control in the band's middle, content scrolled under
// it); a press inside one reaches the page too. Every other press in the
// band starts a window drag. Pure; any thread.
struct ShellWindowDragRegion {
  static constexpr double kBandTop = 4;
  static constexpr double kBandBottom = 44;
  static constexpr double kLeftControls = 280;
  static constexpr double kRightControls = 200;

  // The page's controls in the band; none before it reported them.
  using Controls = std::optional<std::vector<UIRect>>;

  // True when a press at `point` (region coordinates) drags the window.
  static bool drags(UIPoint point, UISize region, bool hidden, const Controls& controls);
  // The same answer as whole-pixel rectangles, for a desktop that routes
  // input by region: a pixel row y covers the points y ... y + 1.
  static std::vector<UIRect> inputRects(UISize region, const Controls& controls);
};

}  // namespace norvale
