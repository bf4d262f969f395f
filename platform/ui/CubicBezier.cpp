#include "platform/ui/CubicBezier.h"

#include <algorithm>
#include <cmath>

namespace norvale {
namespace {

double coordinate(double t, double p1, double p2) {
  // B(t) = 3(1-t)^2 t p1 + 3(1-t) t^2 p2 + t^3, with p0 = 0 and p3 = 1.
  double u = 1 - t;
  return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}

}  // namespace

double CubicBezier::valueAt(double progress) const {
  double x = std::clamp(progress, 0.0, 1.0);
  if (x == 0 || x == 1) return x;
  // x(t) is monotonic for control x values in 0 ... 1, so bisection finds
  // the parameter; 40 halvings are far below a pixel or a frame.
  double low = 0;
  double high = 1;
  double t = x;
  for (int i = 0; i < 40; ++i) {
    t = (low + high) / 2;
    if (coordinate(t, x1, x2) < x)
      low = t;
    else
      high = t;
  }
  return coordinate(t, y1, y2);
}

}  // namespace norvale
