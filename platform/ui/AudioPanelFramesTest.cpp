#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/AudioPanelFrames.h"

namespace norvale {
namespace {

struct FrameCase {
  UISize outer;
  UIRect expected;
};

TEST(AudioPanelFrames, SheetKeepsItsMarginsAndItsLargestSize) {
  const FrameCase cases[] = {
      {{1000, 600}, {24, 32, 952, 536}},
      {{80, 60}, {20, 15, 40, 30}},
      {{2000, 1200}, {520, 250, 960, 700}},
      {{0, 0}, {0, 0, 0, 0}},
  };
  for (const FrameCase& c : cases)
    EXPECT_EQ(sheetAudioPanelFrame(c.outer), c.expected) << c.outer.width << "x" << c.outer.height;
  EXPECT_EQ(sheetAudioPanelFrame({NAN, 600}).width, 0);
}

TEST(AudioPanelFrames, DockedCardShrinksOnlyWhereTheWindowIsSmall) {
  const FrameCase cases[] = {
      // Room for the wanted size: centred, 27 above the bottom.
      {{1200, 800}, {263.5, 333, 673, 440}},
      // Narrow: the window's width less 48; short: its height less 104.
      {{600, 500}, {24, 77, 552, 396}},
      {{40, 90}, {20, 63, 0, 0}},
  };
  for (const FrameCase& c : cases)
    EXPECT_EQ(dockedAudioPanelFrame(c.outer), c.expected) << c.outer.width << "x" << c.outer.height;
}

}  // namespace
}  // namespace norvale
