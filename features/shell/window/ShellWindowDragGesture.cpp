/*
 * Holds a small state machine for window moves: an accepted primary press arms it and stores the
 * start point, and motion past the threshold reports one move and disarms it. Results are plain
 * values, so nothing here touches the window. The title bar's callbacks share one gesture object,
 * which keeps the armed state between events. Button frames are worked out apart from this, from a
 * plain row of squares that the alignment code may shift.
 */
#include "features/shell/window/ShellWindowDragGesture.h"

#include <cmath>
#include <memory>
#include <utility>

#include "features/shell/window/ShellTitlebarAlignment.h"
#include "features/shell/window/ShellWindow.h"
#include "features/shell/window/ShellWindowDragRegion.h"

namespace norvale {

namespace {

constexpr int kPrimary = 1;
constexpr int kSecondary = 3;

TitlebarGesture gestureFor(TitlebarDoubleClick action) {
  switch (action) {
    case TitlebarDoubleClick::toggleMaximize:
      return TitlebarGesture::toggleMaximize;
    case TitlebarDoubleClick::toggleMaximizeVertically:
      return TitlebarGesture::toggleMaximizeVertically;
    case TitlebarDoubleClick::minimize:
      return TitlebarGesture::minimize;
    case TitlebarDoubleClick::lower:
      return TitlebarGesture::lower;
    case TitlebarDoubleClick::menu:
      return TitlebarGesture::showMenu;
    case TitlebarDoubleClick::none:
      return TitlebarGesture::none;
  }
  return TitlebarGesture::none;
}

}  // namespace

TitlebarGesture ShellWindowDragGesture::press(UIPoint point, UISize band, bool bandHidden,
                                              int button, int clickCount,
                                              TitlebarDoubleClick doubleClick) {
  // Disarming comes before every check, so a press on a control or with another button also
  // cancels a drag armed earlier.
  armed_ = false;
  if (!ShellWindowDragRegion::drags(point, band, bandHidden, controls()))
    return TitlebarGesture::none;
  // The second press of a secondary double click falls through to none, so the menu is asked for
  // once.
  if (button == kSecondary && clickCount == 1) return TitlebarGesture::showMenu;
  if (button != kPrimary) return TitlebarGesture::none;
  // Returns before arming, so moving with the second press held starts no drag.
  if (clickCount == 2) return gestureFor(doubleClick);
  if (clickCount != 1) return TitlebarGesture::none;
  armed_ = true;
  start_ = point;
  return TitlebarGesture::none;
}

TitlebarGesture ShellWindowDragGesture::motion(UIPoint point) {
  if (!armed_) return TitlebarGesture::none;
  // Reaching the threshold is enough: with a threshold of 5, a motion of 3 across and 4 down
  // measures 5 and starts the move.
  if (std::hypot(point.x - start_.x, point.y - start_.y) < threshold_) return TitlebarGesture::none;
  armed_ = false;
  return TitlebarGesture::beginMove;
}

void ShellWindowDragGesture::release() {
  armed_ = false;
}

TitlebarGesture ShellWindowDragGesture::handle(const TitlebarPointer& pointer, UISize band) {
  switch (pointer.kind) {
    case TitlebarPointerKind::press:
      return press(pointer.point, band, false, pointer.button, pointer.clickCount,
                   pointer.doubleClick);
    case TitlebarPointerKind::motion:
      return motion(pointer.point);
    case TitlebarPointerKind::release:
      release();
      return TitlebarGesture::none;
  }
  return TitlebarGesture::none;
}

TitlebarBehaviour ShellWindowDragGesture::shellTitlebar(double dragThreshold,
                                                        ControlsSource controls) {
  TitlebarBehaviour behaviour;
  behaviour.bandHeight = ShellWindow::kDragRegionHeight;
  // Asks the source on each call, so the rectangles follow the page's latest report; an empty
  // source gives the fixed zones.
  behaviour.inputRects = [controls](UISize band) {
    return ShellWindowDragRegion::inputRects(band, controls ? controls() : std::nullopt);
  };
  // Shared ownership lets copies of the pointer callback work on the same armed state and start
  // point.
  auto gesture = std::make_shared<ShellWindowDragGesture>(dragThreshold, controls);
  behaviour.pointer = [gesture](const TitlebarPointer& pointer, UISize band) {
    return gesture->handle(pointer, band);
  };
  behaviour.buttonFrames = ShellWindowButtons::frames();
  return behaviour;
}

std::array<UIRect, 3> ShellWindowButtons::frames(double size, double spacing) {
  // With the default size and spacing the row starts at x 0, 32 and 64.
  ShellTitlebarAlignment::Frames laidOut{UIRect{0, 0, size, size},
                                         UIRect{size + spacing, 0, size, size},
                                         UIRect{2 * (size + spacing), 0, size, size}};
  auto moves = ShellTitlebarAlignment::moves({0, 0, 0, 0}, laidOut, false);
  std::array<UIRect, 3> frames;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i] = *laidOut[i];
    // A move replaces the origin and keeps the size; a button without one stays in the row.
    if (moves[i]) {
      frames[i].x = moves[i]->x;
      frames[i].y = moves[i]->y;
    }
  }
  return frames;
}

}  // namespace norvale
