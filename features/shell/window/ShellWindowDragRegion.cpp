#include "features/shell/window/ShellWindowDragRegion.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace norvale {

namespace {

// A control as the whole pixels it touches.
UIRect pixelsOf(const UIRect& control) {
  const double x = std::floor(control.x);
  const double y = std::floor(control.y);
  return {x, y, std::ceil(control.maxX()) - x, std::ceil(control.maxY()) - y};
}

std::vector<UIRect> fixedZoneRects(double width, double height) {
  std::vector<UIRect> rects;
  // Rows 0 ... 3 and 45 ... end drag across the whole width; rows 4 ... 44
  // (both ends of the band included) only between the two control zones.
  const double bandTop = ShellWindowDragRegion::kBandTop;
  const double bandEnd = std::min(height, ShellWindowDragRegion::kBandBottom + 1);
  rects.push_back({0, 0, width, std::min(height, bandTop)});
  if (height > bandEnd) rects.push_back({0, bandEnd, width, height - bandEnd});
  const double middleStart = ShellWindowDragRegion::kLeftControls;
  const double middleEnd = std::ceil(width - ShellWindowDragRegion::kRightControls);
  if (height > bandTop && middleEnd > middleStart)
    rects.push_back({middleStart, bandTop, middleEnd - middleStart, bandEnd - bandTop});
  return rects;
}

// The region less the controls, row strip by row strip: between two
// consecutive edges of the controls the same controls cross every row, and
// the gaps between them are the strip's rectangles.
std::vector<UIRect> outsideControls(double width, double height,
                                    const std::vector<UIRect>& controls) {
  std::set<double> edges{0, height};
  std::vector<UIRect> pixels;
  for (const UIRect& control : controls) {
    const UIRect p = pixelsOf(control);
    if (p.maxX() <= 0 || p.x >= width || p.maxY() <= 0 || p.y >= height) continue;
    pixels.push_back(p);
    edges.insert(std::clamp(p.y, 0.0, height));
    edges.insert(std::clamp(p.maxY(), 0.0, height));
  }
  std::vector<UIRect> rects;
  for (auto top = edges.begin(), next = std::next(top); next != edges.end(); top = next++) {
    const double y = *top;
    const double bottom = *next;
    std::vector<std::pair<double, double>> covered;
    for (const UIRect& p : pixels)
      if (p.y <= y && p.maxY() >= bottom) covered.emplace_back(p.x, p.maxX());
    std::sort(covered.begin(), covered.end());
    double x = 0;
    for (const auto& [start, end] : covered) {
      if (start > x) rects.push_back({x, y, std::min(start, width) - x, bottom - y});
      x = std::max(x, end);
      if (x >= width) break;
    }
    if (x < width) rects.push_back({x, y, width - x, bottom - y});
  }
  return rects;
}

}  // namespace

bool ShellWindowDragRegion::drags(UIPoint point, UISize region, bool hidden,
                                  const Controls& controls) {
  if (hidden || !UIRect{0, 0, region.width, region.height}.contains(point)) return false;
  double fromTop = point.y;
  if (fromTop >= kBandTop && fromTop <= kBandBottom) {
    if (point.x < kLeftControls) return false;
    if (point.x >= region.width - kRightControls) return false;
  }
  if (controls) {
    for (const UIRect& control : *controls)
      if (pixelsOf(control).contains(point)) return false;
  }
  return true;
}

std::vector<UIRect> ShellWindowDragRegion::inputRects(UISize region, const Controls& controls) {
  const double width = std::floor(region.width);
  const double height = std::floor(region.height);
  if (width <= 0 || height <= 0) return {};
  if (!controls) return fixedZoneRects(width, height);
  // The control zones count as controls of their own; a press there reached
  // the page before the page reported anything, and still does between its
  // reports.
  std::vector<UIRect> taken = *controls;
  const double zoneHeight = kBandBottom + 1 - kBandTop;
  taken.push_back({0, kBandTop, kLeftControls, zoneHeight});
  const double rightStart = std::ceil(width - kRightControls);
  taken.push_back({rightStart, kBandTop, width - rightStart, zoneHeight});
  return outsideControls(width, height, taken);
}

}  // namespace norvale
