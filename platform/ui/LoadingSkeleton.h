#pragma once

#include <array>

#include "platform/ui/UIGeometry.h"

namespace norvale {

// The three placeholder text lines a loading cover draws while a note is
// slow to load: bars of height 10 and corner radius 5, centred in a column
// at most 624 points wide that keeps 32 points from each side, at y 66, 96
// and 126, as wide as 94 %, 82 % and 58 % of that column. Pure; any thread.
class LoadingSkeleton {
 public:
  static constexpr double barHeight = 10;
  static constexpr double cornerRadius = 5;
  // Accessible label of a cover while it shows the bars.
  static constexpr char accessibleLabel[] = "ノートを読み込み中";

  // The bars for a cover `width` points wide; never of negative width.
  static std::array<UIRect, 3> bars(double width);
};

}  // namespace norvale
