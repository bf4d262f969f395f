#pragma once

namespace norvale {

// Points in a view's own coordinates: origin at the top left, y grows
// downwards (GTK's convention and the shell page's).
struct UIPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const UIPoint&, const UIPoint&) = default;
};

struct UISize {
  double width = 0;
  double height = 0;
  friend bool operator==(const UISize&, const UISize&) = default;
};

struct UIRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const UIRect&, const UIRect&) = default;

  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  bool contains(UIPoint p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
};

}  // namespace norvale
