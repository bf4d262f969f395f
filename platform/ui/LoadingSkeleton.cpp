/*
 * Computes the bars from the cover's width alone.
 */
#include "platform/ui/LoadingSkeleton.h"

#include <algorithm>

namespace norvale {

std::array<UIRect, 3> LoadingSkeleton::bars(double width) {
  // Width 1000 leaves 936, capped to 624, so x is 188; width 40 gives column 0 and x 20.
  const double column = std::min(std::max(width - 64, 0.0), 624.0);
  const double x = (width - column) / 2;
  return {UIRect{x, 66, 0.94 * column, barHeight}, UIRect{x, 96, 0.82 * column, barHeight},
          UIRect{x, 126, 0.58 * column, barHeight}};
}

}  // namespace norvale
