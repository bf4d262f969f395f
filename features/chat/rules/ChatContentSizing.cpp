/*
 * Clamps the dragged base height and derives the folder chat's height, both through helpers that
 * let a NaN measurement drop out.
 */
#include "features/chat/rules/ChatContentSizing.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

// max and min in which a number beats a NaN, whichever side it is on.
double largest(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

double smallest(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

}  // namespace

void ChatContentSizing::drag(double target, double parentMaximum) {
  if (!std::isfinite(target) || !std::isfinite(parentMaximum) || !dragging) return;
  const double lower = largest(measurement.extra + 225, measurement.minimum);
  // The parent's limit comes last and beats the content's minimum. With extra 40, target 10000 and
  // parent 700, the height is 700 and the base 660.
  const double height = smallest(largest(lower, target), largest(1, parentMaximum));
  manualBase = largest(height - measurement.extra, 225);
}

double ChatContentSizing::folderHeight() const {
  double height = largest(88, manualBase.value_or(260));
  height = largest(height, measurement.minimum);
  height = largest(height, 260 + measurement.extra);
  return smallest(600, height);
}

}  // namespace norvale
