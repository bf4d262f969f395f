#pragma once

#include "platform/ui/ChatPanelMount.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

// The band the home composer and the note's chat keep at the bottom of the
// window's content so that what lies beneath does not show through around
// the floating card: from the bottom edge up to the card's top in the
// page's colour, and a fade of up to 32 points above that. The top
// `topClearance` points are never covered, nor the leading `leadingInset`
// points (the home sidebar) or the trailing 16 (the scroll bar below), nor
// the lowest `bottomInset` points (the note's footer, whose controls stay
// usable beside the note's chat).
// Coordinates are the content's, y growing downwards. A plain value.
struct ComposerFooterBackdrop {
  static constexpr double kFade = 32;
  static constexpr double kTrailingInset = 16;
  static constexpr double kHomeSidebarWidth = 192;

  UISize bounds;
  double topClearance = 48;
  // How far up from the bottom edge the covered band reaches.
  double opaqueHeight = 0;
  double leadingInset = 0;
  double bottomInset = 0;

  // The top clearance kept below the recovery cards: 12 points less than
  // the panel's own least distance from the top, at least 48.
  static double topClearanceFor(double panelMinimumTop);

  UIRect opaqueRect() const;
  // The height of the fade above the opaque band: 32 points where there is
  // room below the top clearance, less where there is not.
  double fadeHeight() const;
  // What the owner keeps clear at the bottom: the band and its fade.
  double clearance() const;
  FooterBackdropBand band() const { return {opaqueRect(), fadeHeight()}; }
};

}  // namespace norvale
