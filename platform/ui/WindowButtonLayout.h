#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/ui/UIGeometry.h"

namespace norvale {

enum class WindowButton { close, minimize, maximize };

// Where a window drawn without the desktop's title bar puts its close,
// minimise and maximise buttons, as the desktop's decoration layout says
// ("appmenu:close", "close,minimize,maximize:"): the names before the colon
// at the window's leading edge, those after it at its trailing edge, each
// in its order. Names that are no window button (appmenu, icon, menu,
// spacer) and repeats are passed over; a button the layout leaves out is
// not shown; a layout without a colon is all leading. Pure; any thread.
struct WindowButtonLayout {
  std::vector<WindowButton> leading;
  std::vector<WindowButton> trailing;

  static WindowButtonLayout parse(std::string_view setting);

  // The buttons are squares of `size` points `spacing` apart, the outer one
  // `edge` points in from its edge and `top` from the window's top.
  struct Metrics {
    double size = 24;
    double spacing = 8;
    double edge = 12;
    double top = 12;
  };

  // `button`'s frame in a window `width` points wide; none when the layout
  // leaves it out.
  std::optional<UIRect> frame(WindowButton button, double width, const Metrics& metrics) const;
  // How far the buttons at each edge reach in from it, the edge's margin
  // included; 0 for an edge without buttons.
  double leadingExtent(const Metrics& metrics) const;
  double trailingExtent(const Metrics& metrics) const;

  bool operator==(const WindowButtonLayout&) const = default;
};

}  // namespace norvale
