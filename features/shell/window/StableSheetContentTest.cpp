/*
 * Checks the sheet layout twice: a table of inputs covers the size limits, then exact rectangles
 * cover the placement with and without a heading and close button. Lambdas stand in for real
 * measuring, so the expected numbers depend on the layout arithmetic alone.
 */
#include <gtest/gtest.h>

#include "features/shell/window/StableSheetContent.h"

namespace norvale {
namespace {

TEST(StableSheetContent, FitsTheSheetToContentAndParent) {
  struct Case {
    const char* name;
    bool heading;
    double preferred;
    UISize parent;
    bool close;
    double fitting;
    double width, height, column;
  };
  const double scroller = 15;
  // The column is the width less 48 and the scroller's 15, so 440 gives 377, while 200 would give
  // 137 and is raised to 180. Tall content stops at 840 - 64 = 776; the last row adds 300 + 48 +
  // 38 + 48 = 434.
  const Case cases[] = {
      {"roomy parent, short content", true, 440, {1200, 840}, true, 100, 440, 280, 377},
      {"tall content scrolls", true, 440, {1200, 840}, true, 2000, 440, 776, 377},
      {"narrow parent", false, 440, {300, 840}, false, 100, 280, 280, 217},
      {"narrow parent, smaller preference wins", false, 250, {300, 840}, false, 100, 250, 280, 187},
      {"tiny column floor", false, 200, {1200, 840}, false, 100, 200, 280, 180},
      {"empty content counts as 1", false, 440, {1200, 840}, false, 0, 440, 280, 377},
      {"short parent", true, 440, {1200, 200}, true, 100, 440, 220, 377},
      {"heading and close add room", true, 440, {1200, 840}, true, 300, 440, 434, 377},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No column can be negative, so the last check also fails if the measurer is never called.
    double measuredAt = -1;
    auto layout = StableSheetContent::layout(c.heading, c.preferred, c.parent, c.close, scroller,
                                             [&](double column) {
                                               measuredAt = column;
                                               return c.fitting;
                                             });
    EXPECT_EQ(layout.contentWidth, c.width);
    EXPECT_EQ(layout.contentHeight, c.height);
    EXPECT_EQ(layout.columnWidth, c.column);
    EXPECT_EQ(measuredAt, c.column);
  }
}

TEST(StableSheetContent, PlacesHeadingScrollAreaAndCloseButton) {
  auto withAll =
      StableSheetContent::layout(true, 440, {1200, 840}, true, 15, [](double) { return 300.0; });
  EXPECT_TRUE(withAll.headingShown);
  EXPECT_EQ(withAll.heading, (UIRect{24, 24, 392, 22}));
  // The top is 38 + 24 = 62, and the remaining height is 300, just what the content measures.
  EXPECT_EQ(withAll.scroll, (UIRect{24, 62, 392, 434 - 24 - 32 - 16 - 62}));
  EXPECT_EQ(withAll.close.y, 434 - 24 - 32);

  auto bare =
      StableSheetContent::layout(false, 440, {1200, 840}, false, 15, [](double) { return 300.0; });
  EXPECT_FALSE(bare.headingShown);
  EXPECT_EQ(bare.scroll, (UIRect{24, 24, 392, bare.contentHeight - 48}));
}

}  // namespace
}  // namespace norvale
