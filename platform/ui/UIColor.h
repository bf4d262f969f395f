#pragma once

#include <cstdint>

namespace norvale {

// The system's light or dark look, as the desktop reports it.
enum class Appearance { light, dark };

// A colour as drawn: sRGB components and alpha, each 0 ... 1.
struct UIColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const UIColor&, const UIColor&) = default;

  // 0xRRGGBB, alpha 1.
  static UIColor fromRGB(std::uint32_t rgb) {
    return {static_cast<double>((rgb >> 16) & 0xFF) / 255.0,
            static_cast<double>((rgb >> 8) & 0xFF) / 255.0, static_cast<double>(rgb & 0xFF) / 255.0,
            1.0};
  }
  static UIColor grey(double white, double alpha = 1) { return {white, white, white, alpha}; }
};

// A colour that follows the appearance: one 0xRRGGBB value for each look.
struct UIColorPair {
  std::uint32_t light = 0;
  std::uint32_t dark = 0;
  friend bool operator==(const UIColorPair&, const UIColorPair&) = default;

  std::uint32_t resolve(Appearance appearance) const {
    return appearance == Appearance::dark ? dark : light;
  }
};

}  // namespace norvale
