/*
 * Computes new title bar button origins from the close button's frame: its horizontal shift
 * applies to every button present, while each is centred vertically by its own height.
 */
#include "features/shell/window/ShellTitlebarAlignment.h"

namespace norvale {

ShellTitlebarAlignment::Origins ShellTitlebarAlignment::moves(UIRect container,
                                                              const Frames& buttons,
                                                              bool fullscreen) {
  Origins origins;
  // Without a close button there is no frame to take the shift from.
  if (fullscreen || !buttons[0]) return origins;
  const UIRect& close = *buttons[0];
  // One shift for all three, so the spacing between them is kept.
  double dx = (container.x + kCloseCentre - close.height / 2) - close.x;
  double centreLine = container.y + kCentreLine;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (!buttons[i]) continue;
    UIPoint origin{buttons[i]->x + dx, centreLine - buttons[i]->height / 2};
    if (origin.x != buttons[i]->x || origin.y != buttons[i]->y) origins[i] = origin;
  }
  return origins;
}

}  // namespace norvale
