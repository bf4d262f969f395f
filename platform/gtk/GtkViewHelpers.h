#pragma once

#include <cmath>

// Helpers the GTK views share.
namespace norvale::gtk_views {

// A length in points as whole pixels.
inline int px(double points) {
  return static_cast<int>(std::lround(points));
}

// The logo of the launch and inactive covers, in points.
inline constexpr double kLogoWidth = 72;
inline constexpr double kLogoHeight = 76;

// The responses of a two-button dialog.
inline constexpr int kFirst = 1;
inline constexpr int kSecond = 2;
inline constexpr int kThird = 3;

}  // namespace norvale::gtk_views
