/*
 * Checks the two sizing rules with tables of inputs, setting the fields directly in place of the
 * pane host. Exact comparison works because the values are whole numbers that a double holds
 * exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "features/chat/rules/ChatContentSizing.h"

namespace norvale {
namespace chat_content_sizing_test {

TEST(ChatContentSizing, DragKeepsTheBaseWithinItsBounds) {
  struct Case {
    double extra, minimum, target, parent;
    bool dragging;
    std::optional<double> base;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The first case raises target 100 to 265, and taking off the extra 40 leaves 225. A parent of 0
  // gives height 1, yet the base stays 225. A refused drag leaves the base unset.
  const std::vector<Case> cases = {
      {40, 0, 100, 700, true, 225},           {40, 0, 10000, 700, true, 660},
      {40, 0, 400, 700, false, std::nullopt}, {40, 0, inf, 700, true, std::nullopt},
      {40, 0, nan, 700, true, std::nullopt},  {0, 0, 500, 0, true, 225},
      {0, 300, 250, 700, true, 300},
  };
  for (const auto& c : cases) {
    ChatContentSizing sizing;
    sizing.measurement = {c.extra, c.minimum};
    sizing.dragging = c.dragging;
    sizing.drag(c.target, c.parent);
    EXPECT_EQ(sizing.manualBase, c.base) << c.extra << " " << c.target << " " << c.parent;
  }
}

TEST(ChatContentSizing, FolderHeightFollowsContentAndTheUsersBase) {
  struct Case {
    std::optional<double> base;
    double extra, minimum, height;
  };
  // A base of 230 still gives 260, the floor when there is no extra; an extra of 500 asks for 760
  // and is cut to 600.
  const std::vector<Case> cases = {
      {std::nullopt, 0, 0, 260}, {std::nullopt, 500, 0, 600}, {300, 0, 0, 300},
      {230, 0, 0, 260},          {std::nullopt, 0, 420, 420}, {std::nullopt, -400, 0, 260},
  };
  for (const auto& c : cases) {
    ChatContentSizing sizing;
    sizing.manualBase = c.base;
    sizing.measurement = {c.extra, c.minimum};
    EXPECT_EQ(sizing.folderHeight(), c.height);
  }
  // Both NaN values lose to the default base of 260.
  ChatContentSizing broken;
  broken.measurement = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(broken.folderHeight(), 260);
}

}  // namespace chat_content_sizing_test
}  // namespace norvale
