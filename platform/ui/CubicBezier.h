#pragma once

namespace norvale {

// A CSS-style timing curve through (0,0), (x1,y1), (x2,y2), (1,1): maps the
// elapsed fraction of an animation to the fraction of its change.
struct CubicBezier {
  double x1 = 0;
  double y1 = 0;
  double x2 = 1;
  double y2 = 1;

  // `progress` is clamped to 0 ... 1; the answer is the curve's y at that x.
  double valueAt(double progress) const;
};

}  // namespace norvale
