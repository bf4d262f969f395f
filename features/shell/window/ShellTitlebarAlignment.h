#pragma once

#include <array>
#include <optional>

#include "platform/ui/UIGeometry.h"

namespace norvale {

// Where the window's close, minimise and zoom buttons go so that they sit
// centred in the page's own 48-point title bar: the close button's centre 24
// points from the left of the buttons' container, all three on a centre
// line 24 points below its top, their spacing unchanged. Pure; any thread.
struct ShellTitlebarAlignment {
  static constexpr double kCentreLine = 24;
  static constexpr double kCloseCentre = 24;

  // Buttons in the order close, minimise, zoom; an absent one stays absent.
  // Nothing moves in full screen or without a close button. The answer holds
  // new origins only for buttons whose origin changes (exact comparison).
  using Frames = std::array<std::optional<UIRect>, 3>;
  using Origins = std::array<std::optional<UIPoint>, 3>;
  static Origins moves(UIRect container, const Frames& buttons, bool fullscreen);
};

}  // namespace norvale
