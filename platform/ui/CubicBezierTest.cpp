#include <gtest/gtest.h>

#include "platform/ui/CubicBezier.h"

namespace norvale {
namespace {

TEST(CubicBezier, LinearCurveIsTheIdentityAndEndsAreFixed) {
  CubicBezier linear{0, 0, 1, 1};
  for (double x : {0.0, 0.1, 0.5, 0.9, 1.0}) EXPECT_NEAR(linear.valueAt(x), x, 1e-9);
  CubicBezier ease{0.2, 0.8, 0.2, 1.0};
  EXPECT_EQ(ease.valueAt(-1), 0);
  EXPECT_EQ(ease.valueAt(2), 1);
}

TEST(CubicBezier, DecelerationCurveIsMonotonicAndFrontLoaded) {
  CubicBezier ease{0.2, 0.8, 0.2, 1.0};
  double previous = 0;
  for (int i = 1; i <= 100; ++i) {
    double value = ease.valueAt(i / 100.0);
    EXPECT_GE(value, previous);
    previous = value;
  }
  // Most of the change happens early: at 30 % of the time well over half is done.
  EXPECT_GT(ease.valueAt(0.3), 0.7);
  // Symmetric ease-in-out crosses the middle at the middle.
  EXPECT_NEAR((CubicBezier{0.42, 0, 0.58, 1}).valueAt(0.5), 0.5, 1e-6);
}

}  // namespace
}  // namespace norvale
