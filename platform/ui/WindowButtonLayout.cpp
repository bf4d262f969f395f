/*
 * Turns a desktop's decoration-layout string into two ordered lists of window buttons and works
 * out where each button is drawn. Parsing fills the leading list, then the trailing one, dropping
 * unknown names and buttons already placed on either side, so a parsed button has one position at
 * most. The geometry methods read those lists with the caller's metrics, counting leading buttons
 * in from x = 0 and trailing ones back from the window's width.
 */
#include "platform/ui/WindowButtonLayout.h"

#include <algorithm>

namespace norvale {

namespace {

std::optional<WindowButton> buttonNamed(std::string_view name) {
  if (name == "close") return WindowButton::close;
  if (name == "minimize") return WindowButton::minimize;
  if (name == "maximize") return WindowButton::maximize;
  return std::nullopt;
}

// Looks at both sides, so a repeat after the colon is dropped too: "close,close:close,maximize"
// gives close leading and maximize trailing.
bool holds(const WindowButtonLayout& layout, WindowButton button) {
  return std::find(layout.leading.begin(), layout.leading.end(), button) != layout.leading.end() ||
         std::find(layout.trailing.begin(), layout.trailing.end(), button) != layout.trailing.end();
}

// The early return gives no margin to an empty edge and keeps the unsigned count - 1 from
// wrapping. With size 24, spacing 8 and edge 12, three buttons reach 12 + 72 + 16 = 100.
double extent(std::size_t count, const WindowButtonLayout::Metrics& metrics) {
  if (count == 0) return 0;
  return metrics.edge + static_cast<double>(count) * metrics.size +
         static_cast<double>(count - 1) * metrics.spacing;
}

}  // namespace

WindowButtonLayout WindowButtonLayout::parse(std::string_view setting) {
  WindowButtonLayout layout;
  // Only the first colon divides (GTK splits the setting in two there); a
  // name after it holding another colon names nothing.
  const std::size_t colon = setting.find(':');
  const auto read = [&](std::string_view side, std::vector<WindowButton>& into) {
    while (true) {
      const std::size_t comma = side.find(',');
      // For the last name comma is npos, so substr takes the rest of the side.
      std::string_view name = side.substr(0, comma);
      while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
      while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
      if (auto button = buttonNamed(name); button && !holds(layout, *button))
        into.push_back(*button);
      if (comma == std::string_view::npos) return;
      side.remove_prefix(comma + 1);
    }
  };
  // Read before the trailing side, so a button named on both stays leading.
  read(setting.substr(0, colon), layout.leading);
  if (colon != std::string_view::npos) read(setting.substr(colon + 1), layout.trailing);
  return layout;
}

std::optional<UIRect> WindowButtonLayout::frame(WindowButton button, double width,
                                                const Metrics& metrics) const {
  const double step = metrics.size + metrics.spacing;
  auto at = std::find(leading.begin(), leading.end(), button);
  if (at != leading.end())
    return UIRect{metrics.edge + static_cast<double>(at - leading.begin()) * step, metrics.top,
                  metrics.size, metrics.size};
  at = std::find(trailing.begin(), trailing.end(), button);
  if (at == trailing.end()) return std::nullopt;
  // Counts the buttons between this one and the edge. With the default metrics and width 500,
  // minimize in ":minimize,maximize,close" has 2, so x = 500 - 12 - 24 - 2 * 32 = 400.
  const double fromEnd = static_cast<double>(trailing.end() - at - 1);
  return UIRect{width - metrics.edge - metrics.size - fromEnd * step, metrics.top, metrics.size,
                metrics.size};
}

double WindowButtonLayout::leadingExtent(const Metrics& metrics) const {
  return extent(leading.size(), metrics);
}

double WindowButtonLayout::trailingExtent(const Metrics& metrics) const {
  return extent(trailing.size(), metrics);
}

}  // namespace norvale
