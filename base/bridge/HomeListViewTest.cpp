#include <gtest/gtest.h>

#include <string>

#include "base/bridge/HomeListView.h"

namespace norvale {
namespace {

TEST(HomeListView, EachViewRoundTripsThroughItsWireName) {
  const struct {
    HomeListView view;
    const char* wire;
  } cases[] = {{HomeListView::all, "ALL"},
               {HomeListView::mine, "MINE"},
               {HomeListView::shared, "SHARED"},
               {HomeListView::trash, "TRASH"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(wireName(c.view), c.wire);
    EXPECT_EQ(homeListViewFromWire(c.wire), c.view);
  }
}

TEST(HomeListView, TextThatIsNoViewIsRefused) {
  // The match is exact: the page sends upper case, and a folder id or another
  // list's tab ("DISCOVER") is no view of the home list.
  for (const std::string wire : {"", "all", "Mine", " TRASH", "SHARED ", "DISCOVER", "FOLDER"}) {
    SCOPED_TRACE(wire);
    EXPECT_FALSE(homeListViewFromWire(wire).has_value());
  }
}

}  // namespace
}  // namespace norvale
