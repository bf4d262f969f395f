/*
 * Checks the layout parser against a table of settings, then the frames and extents it yields
 * under the default metrics. The expected coordinates are written out as numbers, so a change to a
 * default metric makes the placement test fail as well as a change to the arithmetic.
 */
#include <gtest/gtest.h>

#include "platform/ui/WindowButtonLayout.h"

namespace norvale {
namespace {

using B = WindowButton;

TEST(WindowButtonLayout, ReadsTheDesktopsSettingAsGtkDoes) {
  struct Case {
    const char* setting;
    std::vector<B> leading;
    std::vector<B> trailing;
  };
  // Among the edge cases, a second colon leaves "minimize:maximize" as one unknown name, and
  // "Close" matches nothing because names are compared with their case.
  const Case cases[] = {
      {"appmenu:close", {}, {B::close}},
      {"menu:minimize,maximize,close", {}, {B::minimize, B::maximize, B::close}},
      {"close,minimize,maximize:", {B::close, B::minimize, B::maximize}, {}},
      {"close:maximize", {B::close}, {B::maximize}},
      {"icon,close", {B::close}, {}},
      {"", {}, {}},
      {":", {}, {}},
      {" close , spacer,minimize : maximize ", {B::close, B::minimize}, {B::maximize}},
      {"close,close:close,maximize", {B::close}, {B::maximize}},
      {"close:minimize:maximize", {B::close}, {}},
      {"Close,unknown,:", {}, {}},
  };
  for (const Case& c : cases) {
    const WindowButtonLayout layout = WindowButtonLayout::parse(c.setting);
    EXPECT_EQ(layout.leading, c.leading) << c.setting;
    EXPECT_EQ(layout.trailing, c.trailing) << c.setting;
  }
}

TEST(WindowButtonLayout, PlacesEachEdgesButtonsInFromThatEdge) {
  const WindowButtonLayout::Metrics metrics;
  const auto leading = WindowButtonLayout::parse("close,minimize,maximize:");
  EXPECT_EQ(leading.frame(B::close, 800, metrics), (UIRect{12, 12, 24, 24}));
  // Two buttons come before it, each a step of 24 + 8: 12 + 2 * 32 = 76.
  EXPECT_EQ(leading.frame(B::maximize, 800, metrics), (UIRect{76, 12, 24, 24}));
  EXPECT_EQ(leading.leadingExtent(metrics), 100);
  EXPECT_EQ(leading.trailingExtent(metrics), 0);

  const auto gnome = WindowButtonLayout::parse("appmenu:close");
  // One trailing button: 800 - 12 - 24 = 764. The unknown appmenu takes no room on the leading
  // side.
  EXPECT_EQ(gnome.frame(B::close, 800, metrics), (UIRect{764, 12, 24, 24}));
  EXPECT_EQ(gnome.frame(B::minimize, 800, metrics), std::nullopt);
  EXPECT_EQ(gnome.trailingExtent(metrics), 36);

  // The last named sits at the edge, the others before it in order.
  const auto trailing = WindowButtonLayout::parse(":minimize,maximize,close");
  EXPECT_EQ(trailing.frame(B::close, 500, metrics), (UIRect{464, 12, 24, 24}));
  EXPECT_EQ(trailing.frame(B::maximize, 500, metrics), (UIRect{432, 12, 24, 24}));
  EXPECT_EQ(trailing.frame(B::minimize, 500, metrics), (UIRect{400, 12, 24, 24}));
  EXPECT_EQ(trailing.trailingExtent(metrics), 100);
}

}  // namespace
}  // namespace norvale
