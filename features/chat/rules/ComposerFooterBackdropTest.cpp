/*
 * Checks the band's geometry from a table of window and card positions, then the top clearance by
 * itself.
 */
#include <gtest/gtest.h>

#include "features/chat/rules/ComposerFooterBackdrop.h"

namespace norvale {
namespace {

// The first group of fields is the input, with panelMinimumTop converted to a top clearance before
// use; opaque, fade and clearance are the expected results.
struct BandCase {
  const char* name;
  UISize bounds;
  double panelMinimumTop;
  double opaqueHeight;
  double leadingInset;
  double bottomInset;
  UIRect opaque;
  double fade;
  double clearance;
};

// The band, its fade and the clearance reported, from the window's size,
// the recovery cards' clearance, the card's top and the sidebar.
TEST(ComposerFooterBackdrop, CoversFromTheBottomToTheCardAndFadesAboveWhereThereIsRoom) {
  // The raised recovery card turns 320 into a clearance of 308, which cuts the asked 600 to 800 -
  // 308 = 492 and leaves no room to fade. A reach of 740 puts the band's top at 60, so only 60 -
  // 48 = 12 points of fade fit. In a window narrower than the sidebar the width stops at 0. A card
  // within the footer leaves a band of height 0 at 716, and the clearance is still 84 + 32 = 116.
  const BandCase cases[] = {
      {"home composer", {1200, 800}, 48, 114, 0, 0, {0, 686, 1184, 114}, 32, 146},
      {"beside the sidebar", {1200, 800}, 48, 114, 192, 0, {192, 686, 992, 114}, 32, 146},
      {"recovery card raises the top to 308",
       {1200, 800},
       320,
       600,
       0,
       0,
       {0, 308, 1184, 492},
       0,
       492},
      {"12 points left for the fade", {1200, 800}, 48, 740, 0, 0, {0, 60, 1184, 740}, 12, 752},
      {"narrower than the sidebar", {150, 800}, 48, 114, 192, 0, {192, 686, 0, 114}, 32, 146},
      {"card below the window", {1200, 800}, 48, -40, 0, 0, {0, 800, 1184, 0}, 32, 32},
      {"above the note's footer", {1200, 800}, 48, 426, 0, 84, {0, 374, 1184, 342}, 32, 458},
      {"the card within the footer", {1200, 800}, 48, 60, 0, 84, {0, 716, 1184, 0}, 32, 116},
  };
  for (const BandCase& c : cases) {
    ComposerFooterBackdrop backdrop;
    backdrop.bounds = c.bounds;
    backdrop.topClearance = ComposerFooterBackdrop::topClearanceFor(c.panelMinimumTop);
    backdrop.opaqueHeight = c.opaqueHeight;
    backdrop.leadingInset = c.leadingInset;
    backdrop.bottomInset = c.bottomInset;
    EXPECT_EQ(backdrop.opaqueRect(), c.opaque) << c.name;
    EXPECT_DOUBLE_EQ(backdrop.fadeHeight(), c.fade) << c.name;
    EXPECT_DOUBLE_EQ(backdrop.clearance(), c.clearance) << c.name;
    EXPECT_EQ(backdrop.band(), (FooterBackdropBand{c.opaque, c.fade})) << c.name;
  }
}

TEST(ComposerFooterBackdrop, KeepsTheTopTwelvePointsAboveThePanelsLeastTop) {
  EXPECT_EQ(ComposerFooterBackdrop::topClearanceFor(48), 48);
  EXPECT_EQ(ComposerFooterBackdrop::topClearanceFor(20), 48);
  // Above the floor of 48 the result is 12 less than the input; 20 is raised to the floor, and 1e9
  // is held at the ceiling.
  EXPECT_EQ(ComposerFooterBackdrop::topClearanceFor(164), 152);
  EXPECT_EQ(ComposerFooterBackdrop::topClearanceFor(320), 308);
  EXPECT_EQ(ComposerFooterBackdrop::topClearanceFor(1e9), 16384);
}

}  // namespace
}  // namespace norvale
