#pragma once

#include <functional>

#include "platform/ui/SheetContentLayout.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

// The size and layout of a native sheet's content, worked out once so that
// the sheet opens at its final size: a heading, a scrolling column of views
// and, optionally, a close button at the bottom left, fitted to both the
// content and the parent window. Pure; any thread.
struct StableSheetContent {
  static constexpr double kMargin = 24;
  static constexpr double kMinimumWidth = 280;
  static constexpr double kParentWidthInset = 32;
  static constexpr double kMinimumColumn = 180;
  static constexpr double kHorizontalRoom = 48;
  static constexpr double kHeadingFontSize = 18;
  static constexpr double kHeadingHeight = 22;
  static constexpr double kHeadingRoom = 38;
  static constexpr double kCloseRoom = 48;
  static constexpr double kVerticalRoom = 48;
  static constexpr double kMinimumHeight = 280;
  static constexpr double kMinimumParentRoom = 220;
  static constexpr double kParentHeightInset = 64;
  static constexpr double kSpacing = 16;
  static constexpr double kCloseHeight = 32;
  static constexpr double kCloseGap = 16;

  using Layout = SheetContentLayout;

  // `fittingHeight` measures the stacked views at a column width; the
  // scroller's width is the platform's at the time of the call.
  static Layout layout(bool hasHeading, double preferredWidth, UISize parent, bool hasCloseButton,
                       double scrollerWidth, const std::function<double(double)>& fittingHeight);
};

}  // namespace norvale
