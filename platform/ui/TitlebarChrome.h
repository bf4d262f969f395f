#pragma once

#include <array>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/ui/UIGeometry.h"

namespace norvale {

// What a double click on a title bar does, as the desktop is configured.
enum class TitlebarDoubleClick {
  toggleMaximize,
  toggleMaximizeVertically,
  minimize,
  lower,
  menu,
  none
};

// The desktop setting's text ("toggle-maximize", "minimize", ...) as an
// action; an unknown text means the usual toggle.
inline TitlebarDoubleClick titlebarDoubleClick(std::string_view setting) {
  if (setting == "toggle-maximize-vertically") return TitlebarDoubleClick::toggleMaximizeVertically;
  if (setting == "minimize") return TitlebarDoubleClick::minimize;
  if (setting == "lower") return TitlebarDoubleClick::lower;
  if (setting == "menu") return TitlebarDoubleClick::menu;
  if (setting == "none") return TitlebarDoubleClick::none;
  return TitlebarDoubleClick::toggleMaximize;
}

// What the window should do in answer to pointer input on a band that
// stands in for a title bar.
enum class TitlebarGesture {
  none,       // nothing (the input belongs to the page, or nothing happened yet)
  beginMove,  // hand the pointer to the window manager to move the window
  toggleMaximize,
  toggleMaximizeVertically,
  minimize,
  lower,
  showMenu,  // the window manager's window menu
};

enum class TitlebarPointerKind { press, motion, release };

// Pointer input on the band, in the band's own coordinates. `button` is 1
// (primary), 2 (middle) or 3 (secondary); `clickCount` is 2 for the second
// press of a double click.
struct TitlebarPointer {
  TitlebarPointerKind kind = TitlebarPointerKind::press;
  UIPoint point;
  int button = 1;
  int clickCount = 1;
  TitlebarDoubleClick doubleClick = TitlebarDoubleClick::toggleMaximize;
};

// How a window built with a page for its title bar behaves; the owner
// supplies the rules, the toolkit's view applies them.
struct TitlebarBehaviour {
  double bandHeight = 48;
  // The parts of the band (band coordinates, whole pixels) that take
  // pointer input; everything else goes to the views below.
  std::function<std::vector<UIRect>(UISize band)> inputRects;
  // Answers each pointer event on those parts.
  std::function<TitlebarGesture(const TitlebarPointer&, UISize band)> pointer;
  // Close, minimise and maximise buttons, in window content coordinates.
  std::array<UIRect, 3> buttonFrames;
};

}  // namespace norvale
