/*
 * Checks the geometry of the shell window's top strip and note column on plain numbers, without
 * opening a window. The drag tests hold a point rule and a list of rectangles to the same zone
 * limits. The titlebar test checks the new origins of three buttons, and the last test the frames
 * derived from a container's size.
 */
#include <gtest/gtest.h>

#include "NorvaleJP/shellwindow/ShellTitlebarAlignment.h"
#include "NorvaleJP/shellwindow/ShellWindow.h"
#include "NorvaleJP/shellwindow/ShellWindowDragRegion.h"

namespace norvale {
namespace {

TEST(ShellWindowDragRegion, LeavesThePageControlsToThePage) {
  const UISize region{1000, 48};
  struct Case {
    UIPoint point;
    bool drags;
  };
  const Case cases[] = {
      {{100, 2}, true},                         // above the band: drags across the whole width
      {{100, 20}, false},                       // left controls
      {{279, 20}, false},  {{280, 20}, true},   // left zone ends at 280
      {{799, 20}, true},   {{800, 20}, false},  // right zone starts at width - 200
      {{999, 20}, false},  {{500, 20}, true},
      {{100, 4}, false},   {{100, 44}, false},  // both band ends included
      {{100, 44.5}, true}, {{100, 46}, true},   // below the band
      {{-1, 10}, false},   {{500, 48}, false},  // outside the region
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
    EXPECT_EQ(ShellWindowDragRegion::drags(c.point, region, false), c.drags);
  }
  EXPECT_FALSE(ShellWindowDragRegion::drags({500, 2}, region, true));
}

TEST(ShellWindowDragRegion, InputRectsAgreeWithTheRuleAtEveryPixel) {
  // The narrow widths make the side zones overlap. At 450 the right zone starts at 250, before the
  // left one ends at 280, so no pixel in the band may be covered; at 600 columns 280 to 399
  // remain.
  for (double width : {1000.0, 600.0, 450.0, 300.0}) {
    UISize region{width, 48};
    auto rects = ShellWindowDragRegion::inputRects(region);
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < static_cast<int>(width); ++x) {
        // Row 44 is sampled at 44.5, a point the rule itself lets drag, yet the rectangles must
        // leave the whole row to the page.
        UIPoint centre{x + 0.5, y + 0.5};
        // A pixel belongs to the band when its row does (rows 4 ... 44).
        bool inBand = y >= 4 && y <= 44;
        bool expected = inBand ? (x >= 280 && x < width - 200) : true;
        bool covered = false;
        for (const auto& r : rects) covered = covered || r.contains(centre);
        ASSERT_EQ(covered, expected) << "width " << width << " at " << x << "," << y;
      }
    }
  }
}

TEST(ShellTitlebarAlignment, CentresTheButtonsKeepingTheirSpacing) {
  ShellTitlebarAlignment::Frames buttons{UIRect{7, 3, 14, 16}, UIRect{27, 3, 14, 16},
                                         UIRect{47, 3, 14, 16}};
  auto moves = ShellTitlebarAlignment::moves({0, 0, 200, 52}, buttons, false);
  // dx = 24 - 16 / 2 - 7 = 9; centre line 24 - 8 = 16.
  ASSERT_TRUE(moves[0] && moves[1] && moves[2]);
  // One shift of 9 serves all three, so 7, 27 and 47 become 16, 36 and 56 and stay 20 apart.
  EXPECT_EQ(*moves[0], (UIPoint{16, 16}));
  EXPECT_EQ(*moves[1], (UIPoint{36, 16}));
  EXPECT_EQ(*moves[2], (UIPoint{56, 16}));

  // Already aligned: nothing is written again.
  ShellTitlebarAlignment::Frames aligned{UIRect{16, 16, 14, 16}, UIRect{36, 16, 14, 16},
                                         std::nullopt};
  auto none = ShellTitlebarAlignment::moves({0, 0, 200, 52}, aligned, false);
  EXPECT_FALSE(none[0] || none[1] || none[2]);

  // No zoom button: the other two still move.
  ShellTitlebarAlignment::Frames noZoom{buttons[0], buttons[1], std::nullopt};
  auto partial = ShellTitlebarAlignment::moves({0, 0, 200, 52}, noZoom, false);
  EXPECT_TRUE(partial[0] && partial[1]);
  EXPECT_FALSE(partial[2]);

  auto fullscreen = ShellTitlebarAlignment::moves({0, 0, 200, 52}, buttons, true);
  EXPECT_FALSE(fullscreen[0] || fullscreen[1] || fullscreen[2]);
}

TEST(ShellWindow, NoteColumnIsCentredAndKeepsItsMarginInNarrowContainers) {
  // Wide containers centre the column: (1200 - 624) / 2 = 288. At 688 the margin is exactly 32,
  // and below that the width gives way: 600 - 2 * 32 = 536.
  EXPECT_EQ(ShellWindow::noteColumnFrame({1200, 800}), (UIRect{288, 0, 624, 800}));
  EXPECT_EQ(ShellWindow::noteColumnFrame({688, 800}), (UIRect{32, 0, 624, 800}));
  EXPECT_EQ(ShellWindow::noteColumnFrame({600, 800}), (UIRect{32, 0, 536, 800}));
  // Two margins of 32 exceed 40, so the width stops at 0 instead of going negative.
  EXPECT_EQ(ShellWindow::noteColumnFrame({40, 800}).width, 0);
  EXPECT_EQ(ShellWindow::noteViewportFrame({600, 800}), (UIRect{0, 0, 600, 800}));
  EXPECT_EQ(ShellWindow::dragRegionFrame({600, 800}), (UIRect{0, 0, 600, 48}));
}

}  // namespace
}  // namespace norvale
