#pragma once

#include <functional>

#include "platform/ui/UIGeometry.h"

namespace norvale {

// Where the parts of a sheet's content go, in the content's own coordinates
// (origin top left): a heading, a scrolling column of views and a close
// button at the bottom left. Worked out once, before the sheet is shown.
struct SheetContentLayout {
  double contentWidth = 0;  // the sheet's content size
  double contentHeight = 0;
  double columnWidth = 0;  // width of the stacked views
  bool headingShown = false;
  UIRect heading;  // present (hidden) without a heading too
  UIRect scroll;   // the scrolling area
  UIRect close;    // meaningful only with a close button (width left to it)
};

// Lays a sheet's content out for the width of its scrolling area, given a
// measure of the stacked views' height at a column width.
using SheetLayoutFunction = std::function<SheetContentLayout(
    double scrollerWidth, const std::function<double(double columnWidth)>& fittingHeight)>;

}  // namespace norvale
