/*
 * Checks the title bar's geometry and press rules as pure computations, with literal points and
 * rectangles in place of a window. The drag region tests ask about single points, first without a
 * report from the page and then with reported controls, and compare the input rectangles with the
 * same rule pixel by pixel. The gesture tests feed presses, motions and releases by hand, and each
 * call depends on the state the earlier ones left. The remaining tests compare computed frames
 * with written-out numbers.
 */
#include <gtest/gtest.h>

#include "features/shell/window/ShellTitlebarAlignment.h"
#include "features/shell/window/ShellWindow.h"
#include "features/shell/window/ShellWindowDragGesture.h"
#include "features/shell/window/ShellWindowDragRegion.h"

namespace norvale {
namespace {

TEST(ShellWindowDragRegion, BeforeThePageReportsTheFixedZonesHold) {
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
    EXPECT_EQ(ShellWindowDragRegion::drags(c.point, region, false, std::nullopt), c.drags);
  }
  // A y of 2 lies in the rows that drag across the whole width, so it is the true flag that
  // refuses this point.
  EXPECT_FALSE(ShellWindowDragRegion::drags({500, 2}, region, true, std::nullopt));
}

TEST(ShellWindowDragRegion, OnceReportedThePageControlsReachThePageToo) {
  const UISize region{1000, 48};
  // A close button in the middle of the band, a search field scrolled half
  // under it, a control sticking out of the band and one in fractional
  // pixels.
  const std::vector<UIRect> controls = {
      {600, 8, 80, 32}, {300, 30, 400, 40}, {-20, 0, 60, 100}, {420.4, 10.6, 20, 20}};
  struct Case {
    UIPoint point;
    bool drags;
  };
  // The control at 420.4, 10.6 with size 20 ends at 440.4 and 30.6 and is rounded out to 420 ...
  // 441 and 10 ... 31. So (440.9, 30.9) still belongs to it, while x 441 drags again.
  const Case cases[] = {
      {{640, 20}, false},  {{599.5, 20}, true},    {{680, 20}, true},   // the close button
      {{500, 29.5}, true}, {{500, 30}, false},     {{500, 47}, false},  // the field under the band
      {{10, 2}, false},    {{39.9, 46}, false},    {{40, 46}, true},    // the control at the edge
      {{420, 10}, false},  {{440.9, 30.9}, false}, {{441, 20}, true},   // rounded out to pixels
      {{150, 20}, false},  {{950, 20}, false},     {{150, 2}, true},    // the control zones
      {{950, 46}, true},   {{500, 48}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
    EXPECT_EQ(ShellWindowDragRegion::drags(c.point, region, false, controls), c.drags);
  }
  EXPECT_FALSE(ShellWindowDragRegion::drags({500, 2}, region, true, controls));
  // The same point was refused above because of the control reported from x 600 to 680.
  EXPECT_TRUE(ShellWindowDragRegion::drags({640, 20}, region, false, std::vector<UIRect>{}))
      << "a page without controls in the band's middle drags there";
}

TEST(ShellWindowDragRegion, InputRectsAgreeWithTheRuleAtEveryPixel) {
  using Controls = ShellWindowDragRegion::Controls;
  const std::vector<Controls> reports = {
      std::nullopt,
      std::vector<UIRect>{},
      std::vector<UIRect>{{600, 8, 80, 32}, {300, 30, 400, 40}, {-20, 0, 60, 100}},
      // Overlapping and nested controls, one past the right edge.
      std::vector<UIRect>{
          {100, 4, 200, 40}, {150, 10, 20, 20}, {250, 0, 100, 10}, {560, 20, 100, 10}},
  };
  for (const Controls& controls : reports) {
    // At widths 450 and 300 the right zone would start at 250 and 100, left of where the left zone
    // ends at 280. The zones then overlap and nothing in the band's rows is left to drag.
    for (double width : {1000.0, 600.0, 450.0, 300.0}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", "
                                      << (controls ? controls->size() : 99) << " controls");
      UISize region{width, 48};
      auto rects = ShellWindowDragRegion::inputRects(region, controls);
      for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < static_cast<int>(width); ++x) {
          UIPoint centre{x + 0.5, y + 0.5};
          // A pixel belongs to a control zone when its row lies in the band
          // (rows 4 ... 44); past the zones, the reported controls decide.
          const bool zone = y >= 4 && y <= 44 && (x < 280 || x >= width - 200);
          // The zone is tested by row because drags alone would accept row 44: its centre is y
          // 44.5, just below the band, yet the input rectangles are expected to leave that whole
          // row to the controls.
          bool expected = !zone && ShellWindowDragRegion::drags(centre, region, false, controls);
          int covered = 0;
          // Counting the hits also catches rectangles that overlap each other, which a plain yes
          // or no would hide.
          for (const auto& r : rects) covered += r.contains(centre) ? 1 : 0;
          // The fatal form stops at the first wrong pixel; a shifted edge would otherwise fail
          // once for every pixel along it.
          ASSERT_EQ(covered, expected ? 1 : 0) << "at " << x << "," << y;
        }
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
  EXPECT_EQ(*moves[0], (UIPoint{16, 16}));
  EXPECT_EQ(*moves[1], (UIPoint{36, 16}));
  EXPECT_EQ(*moves[2], (UIPoint{56, 16}));

  // Already aligned: nothing is written again.
  ShellTitlebarAlignment::Frames aligned{UIRect{16, 16, 14, 16}, UIRect{36, 16, 14, 16},
                                         std::nullopt};
  // The shift is 24 - 8 - 16 = 0 and the new top is 24 - 8 = 16, both equal to what the frames
  // already have.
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
  EXPECT_EQ(ShellWindow::noteColumnFrame({1200, 800}), (UIRect{288, 0, 624, 800}));
  // 688 is where the two limits meet: 688 - 64 is exactly 624, so any narrower container shrinks
  // the column.
  EXPECT_EQ(ShellWindow::noteColumnFrame({688, 800}), (UIRect{32, 0, 624, 800}));
  EXPECT_EQ(ShellWindow::noteColumnFrame({600, 800}), (UIRect{32, 0, 536, 800}));
  EXPECT_EQ(ShellWindow::noteColumnFrame({40, 800}).width, 0);
  EXPECT_EQ(ShellWindow::noteViewportFrame({600, 800}), (UIRect{0, 0, 600, 800}));
  EXPECT_EQ(ShellWindow::dragRegionFrame({600, 800}), (UIRect{0, 0, 600, 48}));
}

TEST(ShellWindowDragGesture, MovesOnlyOnceThePressTravelsPastTheThreshold) {
  const UISize band{1000, 48};
  ShellWindowDragGesture gesture(8);
  auto toggle = TitlebarDoubleClick::toggleMaximize;
  EXPECT_EQ(gesture.press({500, 20}, band, false, 1, 1, toggle), TitlebarGesture::none);
  EXPECT_TRUE(gesture.armed());
  // The travel is 5 across and 4 down: below 8 on each axis and about 6.4 in a straight line, but
  // 9 if the two were added.
  EXPECT_EQ(gesture.motion({505, 24}), TitlebarGesture::none) << "under the threshold";
  // Exactly 8 points of travel is already enough to begin the move.
  EXPECT_EQ(gesture.motion({508, 20}), TitlebarGesture::beginMove);
  EXPECT_EQ(gesture.motion({600, 20}), TitlebarGesture::none) << "one move per press";

  // A click without travel, then release: never a move.
  gesture.press({500, 20}, band, false, 1, 1, toggle);
  gesture.release();
  EXPECT_EQ(gesture.motion({600, 20}), TitlebarGesture::none);

  // Presses over the page's controls or on a hidden band are not taken.
  EXPECT_EQ(gesture.press({100, 20}, band, false, 1, 1, toggle), TitlebarGesture::none);
  // The reported control spans x 480 to 520, so it takes the press at 500 but not the one at 400.
  // Without a report both points would drag.
  ShellWindowDragGesture reported(8, [] {
    return ShellWindowDragRegion::Controls(std::vector<UIRect>{{480, 10, 40, 20}});
  });
  EXPECT_EQ(reported.press({500, 20}, band, false, 1, 1, toggle), TitlebarGesture::none);
  EXPECT_FALSE(reported.armed()) << "a reported control";
  reported.press({400, 20}, band, false, 1, 1, toggle);
  EXPECT_TRUE(reported.armed()) << "no control there";
  // This is the first gesture again: the refused press at (100, 20) left it disarmed, so the
  // motion that follows starts nothing.
  EXPECT_FALSE(gesture.armed());
  EXPECT_EQ(gesture.motion({200, 20}), TitlebarGesture::none);
  gesture.press({500, 20}, band, true, 1, 1, toggle);
  EXPECT_FALSE(gesture.armed());
}

TEST(ShellWindowDragGesture, DoubleClicksAndTheMenuFollowTheDesktop) {
  const UISize band{1000, 48};
  struct Case {
    const char* setting;
    TitlebarGesture expected;
  };
  const Case cases[] = {
      {"toggle-maximize", TitlebarGesture::toggleMaximize},
      {"toggle-maximize-vertically", TitlebarGesture::toggleMaximizeVertically},
      {"minimize", TitlebarGesture::minimize},
      {"lower", TitlebarGesture::lower},
      {"menu", TitlebarGesture::showMenu},
      {"none", TitlebarGesture::none},
      {"something else", TitlebarGesture::toggleMaximize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ShellWindowDragGesture gesture(8);
    auto action = titlebarDoubleClick(c.setting);
    // The fifth argument is the click count. This press has count 1 and only prepares the next
    // one, which has count 2 and must return the action.
    gesture.press({500, 2}, band, false, 1, 1, action);
    EXPECT_EQ(gesture.press({500, 2}, band, false, 1, 2, action), c.expected);
    EXPECT_FALSE(gesture.armed()) << "the second press of a double click never moves";
    // (100, 20) belongs to the left controls, so a double click there is left to the page.
    EXPECT_EQ(gesture.press({100, 20}, band, false, 1, 2, action), TitlebarGesture::none);
  }
  ShellWindowDragGesture gesture(8);
  auto toggle = TitlebarDoubleClick::toggleMaximize;
  // Button 3 opens the menu only where the band drags, and button 2 does nothing even there.
  EXPECT_EQ(gesture.press({500, 2}, band, false, 3, 1, toggle), TitlebarGesture::showMenu);
  EXPECT_EQ(gesture.press({100, 20}, band, false, 3, 1, toggle), TitlebarGesture::none);
  EXPECT_EQ(gesture.press({500, 2}, band, false, 2, 1, toggle), TitlebarGesture::none);
}

TEST(ShellWindowButtons, SitCentredInThePageTitleBar) {
  // With a size of 24 and a gap of 8 the buttons step by 32, giving x 12, 44 and 76. The first
  // one's centre is 12 + 12 = 24, and so is every button's vertical centre.
  auto frames = ShellWindowButtons::frames(24, 8);
  EXPECT_EQ(frames[0], (UIRect{12, 12, 24, 24}));
  EXPECT_EQ(frames[1], (UIRect{44, 12, 24, 24}));
  EXPECT_EQ(frames[2], (UIRect{76, 12, 24, 24}));
  // All inside the page's left control zone, never in the dragging middle.
  EXPECT_LE(frames[2].maxX(), ShellWindowDragRegion::kLeftControls);
}

}  // namespace
}  // namespace norvale
