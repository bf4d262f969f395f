/*
 * Computes the covered band first, then derives the fade from the band's top and the clearance
 * from both, clamping so that sizes do not go negative.
 */
#include "features/chat/rules/ComposerFooterBackdrop.h"

#include <algorithm>

namespace norvale {

double ComposerFooterBackdrop::topClearanceFor(double panelMinimumTop) {
  return std::min(std::max(panelMinimumTop - 12, 48.0), 16384.0);
}

UIRect ComposerFooterBackdrop::opaqueRect() const {
  const double inset = std::max(leadingInset, 0.0);
  const double width = std::max(bounds.width - inset - kTrailingInset, 0.0);
  const double bottom = std::max(bottomInset, 0.0);
  // For a height of 800, a top clearance of 48, a reach of 426 and a footer of 84, this gives 426
  // - 84 = 342, and the band starts at 800 - 84 - 342 = 374.
  const double height =
      std::max(std::min(bounds.height - topClearance, opaqueHeight) - bottom, 0.0);
  return {inset, bounds.height - bottom - height, width, height};
}

double ComposerFooterBackdrop::fadeHeight() const {
  const UIRect opaque = opaqueRect();
  return std::min(std::max(opaque.y - topClearance, 0.0), kFade);
}

double ComposerFooterBackdrop::clearance() const {
  return std::max(bounds.height - opaqueRect().y + fadeHeight(), 0.0);
}

}  // namespace norvale
