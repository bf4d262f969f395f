#include "features/shell/window/ShellWindowDragRegion.h"

#include <algorithm>
#include <cmath>

namespace norvale {

bool ShellWindowDragRegion::drags(UIPoint point, UISize region, bool hidden) {
  if (hidden || !UIRect{0, 0, region.width, region.height}.contains(point)) return false;
  double fromTop = point.y;
  if (fromTop >= kBandTop && fromTop <= kBandBottom) {
    if (point.x < kLeftControls) return false;
    if (point.x >= region.width - kRightControls) return false;
  }
  return true;
}

std::vector<UIRect> ShellWindowDragRegion::inputRects(UISize region) {
  std::vector<UIRect> rects;
  double width = std::floor(region.width);
  double height = std::floor(region.height);
  if (width <= 0 || height <= 0) return rects;
  // Rows 0 ... 3 and 45 ... end drag across the whole width; rows 4 ... 44
  // (both ends of the band included) only between the two control zones.
  double bandEnd = std::min(height, kBandBottom + 1);
  rects.push_back({0, 0, width, std::min(height, kBandTop)});
  if (height > bandEnd) rects.push_back({0, bandEnd, width, height - bandEnd});
  double middleStart = kLeftControls;
  double middleEnd = std::ceil(width - kRightControls);
  if (height > kBandTop && middleEnd > middleStart)
    rects.push_back({middleStart, kBandTop, middleEnd - middleStart, bandEnd - kBandTop});
  return rects;
}

}  // namespace norvale
