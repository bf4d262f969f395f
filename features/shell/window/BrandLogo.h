#pragma once

#include "platform/ui/UIColor.h"

namespace norvale {

// The brand logo's image names: a dark logo for the light appearance and a
// blue one for the dark appearance.
struct BrandLogo {
  static constexpr char kLight[] = "zunkalogodark.png";
  static constexpr char kDark[] = "zunkalogoblue.png";

  static const char* forAppearance(Appearance appearance) {
    return appearance == Appearance::dark ? kDark : kLight;
  }
};

}  // namespace norvale
