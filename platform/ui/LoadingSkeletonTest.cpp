/*
 * Checks the position and size of all three bars against a table of cover widths.
 */
#include <gtest/gtest.h>

#include "platform/ui/LoadingSkeleton.h"

namespace norvale {
namespace {

TEST(LoadingSkeleton, BarsFollowTheColumnAndNeverGoNegative) {
  struct Case {
    double width;
    double x;
    double column;
  };
  // 40 and 64 give an empty column, 400 lies between the limits (400 - 64 = 336), and 1000 and
  // 2000 reach the cap.
  for (const Case& c : {Case{40, 20, 0}, Case{64, 32, 0}, Case{400, 32, 336}, Case{1000, 188, 624},
                        Case{2000, 688, 624}}) {
    // Adds the cover width to a failure message, since all cases share the same expectations.
    SCOPED_TRACE(c.width);
    const auto bars = LoadingSkeleton::bars(c.width);
    const double widths[] = {0.94, 0.82, 0.58};
    const double tops[] = {66, 96, 126};
    for (int index = 0; index < 3; ++index) {
      EXPECT_DOUBLE_EQ(bars[index].x, c.x);
      EXPECT_DOUBLE_EQ(bars[index].y, tops[index]);
      EXPECT_DOUBLE_EQ(bars[index].width, widths[index] * c.column);
      EXPECT_DOUBLE_EQ(bars[index].height, 10);
    }
  }
}

}  // namespace
}  // namespace norvale
