/*
 * Fits the recording card into a given size: each extent is capped and floored at 0 first, then
 * the position follows from it.
 */
#include "platform/ui/AudioPanelFrames.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

double nonNegative(double value) {
  return std::isnan(value) || value < 0 ? 0 : value;
}

UIRect centred(UISize outer, double width, double height) {
  return {(outer.width - width) / 2, (outer.height - height) / 2, width, height};
}

}  // namespace

UIRect dockedAudioPanelFrame(UISize content) {
  const double width = nonNegative(std::min(673.0, content.width - 48));
  const double height = nonNegative(std::min(440.0, content.height - 104));
  // Content of 1200 × 800 gives x = 263.5 and y = 800 - 27 - 440 = 333.
  return {(content.width - width) / 2, content.height - 27 - height, width, height};
}

UIRect sheetAudioPanelFrame(UISize backdrop) {
  const double horizontal = std::min(backdrop.width * 0.25, 24.0);
  const double vertical = std::min(backdrop.height * 0.25, 32.0);
  // The size comes first in std::min so that NaN reaches nonNegative; with 960.0 first the result
  // would be 960.
  const double width = nonNegative(std::min(backdrop.width - 2 * horizontal, 960.0));
  const double height = nonNegative(std::min(backdrop.height - 2 * vertical, 700.0));
  return centred(backdrop, width, height);
}

}  // namespace norvale
