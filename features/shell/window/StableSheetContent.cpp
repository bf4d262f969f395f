/*
 * Sizes a sheet in dependency order: the width, then the column inside it, then the height, which
 * needs the content measured at that column. The rectangles come last, from the final size.
 */
#include "features/shell/window/StableSheetContent.h"

#include <algorithm>

namespace norvale {

StableSheetContent::Layout StableSheetContent::layout(
    bool hasHeading, double preferredWidth, UISize parent, bool hasCloseButton,
    double scrollerWidth, const std::function<double(double)>& fittingHeight) {
  Layout result;
  double width =
      std::min(preferredWidth, std::max(parent.width - kParentWidthInset, kMinimumWidth));
  double column = std::max(width - kHorizontalRoom - scrollerWidth, kMinimumColumn);
  // An empty measurer counts as height 0, which is raised to 1 below.
  double fitting = fittingHeight ? fittingHeight(column) : 0;
  double headingRoom = hasHeading ? kHeadingRoom : 0;
  double closeRoom = hasCloseButton ? kCloseRoom : 0;
  // The parent's limit is applied last and beats the minimum height: a parent 200 high allows
  // max(136, 220) = 220, not 280.
  double height = std::min(
      std::max(parent.height - kParentHeightInset, kMinimumParentRoom),
      std::max(std::max(fitting, 1.0) + kVerticalRoom + headingRoom + closeRoom, kMinimumHeight));

  result.contentWidth = width;
  result.contentHeight = height;
  result.columnWidth = column;
  result.headingShown = hasHeading;
  result.heading = {kMargin, kMargin, width - 2 * kMargin, kHeadingHeight};
  double scrollTop = headingRoom + kMargin;
  double scrollBottom =
      hasCloseButton ? height - kMargin - kCloseHeight - kCloseGap : height - kMargin;
  result.scroll = {kMargin, scrollTop, width - 2 * kMargin,
                   std::max(0.0, scrollBottom - scrollTop)};
  // Width stays 0 here; only the position and height are set.
  result.close = {kMargin, height - kMargin - kCloseHeight, 0, kCloseHeight};
  return result;
}

}  // namespace norvale
