#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/notes/editor/rules/ControlCursorProjection.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// The defaults make a valid region, and the same helper builds the expected results. Whole-number
// radii here equal floating-point ones in a result, because the JSON library compares numbers by
// value.
json cursorRegion(double x, double y, double width, double height,
                  json radii = json::array({0, 0, 0, 0}), json cursor = "pointer") {
  return {{"x", x},           {"y", y},           {"width", width},
          {"height", height}, {"cursor", cursor}, {"radii", std::move(radii)}};
}

// A source pane at (100, 50) of 400 x 300 over a target pane at (0, 0) of
// 800 x 600; nothing covers the source unless a test says so.
CursorProjectionSpace sampleSpace() {
  return {{100, 50, 400, 300}, {0, 0, 800, 600}, [](double, double) { return true; }};
}

TEST(ControlCursorProjection, RegionsMoveIntoTheTargetsCoordinates) {
  // The source's origin is added and the target's taken off: 100 + 10 - 0 = 110 and 50 + 20 - 0 =
  // 70.
  const std::optional<json> projected =
      ControlCursorProjection::project(cursorRegion(10, 20, 40, 10), sampleSpace());
  ASSERT_TRUE(projected);
  EXPECT_EQ(*projected, cursorRegion(110, 70, 40, 10));

  // A target offset in the window, and a region it cuts off at its top.
  CursorProjectionSpace space = sampleSpace();
  // The region lies at (100, 60) in the window and ends at y = 90. The target starts at y = 75,
  // which leaves a height of 15 at its top edge; x becomes 100 - 60 = 40, and the radii of 8
  // shrink to half of 15.
  space.target = {60, 75, 700, 500};
  const std::optional<json> clipped =
      ControlCursorProjection::project(cursorRegion(0, 10, 100, 30, {8, 8, 8, 8}, "text"), space);
  ASSERT_TRUE(clipped);
  EXPECT_EQ(*clipped, cursorRegion(40, 0, 100, 15, {7.5, 7.5, 7.5, 7.5}, "text"));
}

TEST(ControlCursorProjection, CornerRadiiAreLimitedToHalfTheShorterSide) {
  const std::optional<json> projected =
      ControlCursorProjection::project(cursorRegion(0, 0, 40, 10, {20, 3, 0, 4096}), sampleSpace());
  ASSERT_TRUE(projected);
  // Half of the shorter side, 10, is 5. The radius 4096 is the largest the validation lets
  // through, so it is limited and not refused.
  EXPECT_EQ((*projected)["radii"], json::array({5, 3, 0, 5}));
}

TEST(ControlCursorProjection, RefusedRegions) {
  struct Case {
    const char* name;
    json region;
  };
  json missingCursor = cursorRegion(0, 0, 10, 10);
  missingCursor.erase("cursor");
  // Apart from the array, each region is valid but for the named fault. The width 401.5 exceeds
  // the source's 400 + 1, x = -1 lands at 99 in the window, left of the source's 100, and 295 + 10
  // passes the source's height of 300.
  const Case cases[] = {
      {"zero width", cursorRegion(0, 0, 0, 10)},
      {"negative height", cursorRegion(0, 0, 10, -1)},
      {"wider than the source + 1", cursorRegion(0, 0, 401.5, 10)},
      {"text for a number",
       {{"x", "0"},
        {"y", 0},
        {"width", 10},
        {"height", 10},
        {"cursor", "pointer"},
        {"radii", {0, 0, 0, 0}}}},
      {"boolean for a number",
       {{"x", false},
        {"y", 0},
        {"width", 10},
        {"height", 10},
        {"cursor", "pointer"},
        {"radii", {0, 0, 0, 0}}}},
      {"unknown cursor", cursorRegion(0, 0, 10, 10, {0, 0, 0, 0}, "wait")},
      {"no cursor", missingCursor},
      {"three radii", cursorRegion(0, 0, 10, 10, {0, 0, 0})},
      {"negative radius", cursorRegion(0, 0, 10, 10, {0, -1, 0, 0})},
      {"radius above 4096", cursorRegion(0, 0, 10, 10, {0, 0, 4097, 0})},
      {"radius as text", cursorRegion(0, 0, 10, 10, {0, "2", 0, 0})},
      {"left of the source", cursorRegion(-1, 0, 10, 10)},
      {"past the source's bottom", cursorRegion(0, 295, 10, 10)},
      {"not an object", json::array({0, 0, 10, 10})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ControlCursorProjection::project(c.region, sampleSpace()));
  }
}

TEST(ControlCursorProjection, CoveredMissingOrAtTheRightEdgeIsDropped) {
  // The hit test is asked at the region's centre in window coordinates.
  CursorProjectionSpace covered = sampleSpace();
  // Records each question, so the test can check both the point and that it is asked just once.
  // The region lies at (110, 70) with size 40 x 10, which puts its centre at (130, 75).
  std::vector<std::pair<double, double>> asked;
  covered.landsInSource = [&asked](double x, double y) {
    asked.emplace_back(x, y);
    return false;
  };
  EXPECT_FALSE(ControlCursorProjection::project(cursorRegion(10, 20, 40, 10), covered));
  EXPECT_EQ(asked, (std::vector<std::pair<double, double>>{{130, 75}}));

  CursorProjectionSpace apart = sampleSpace();
  // The region ends at x = 150, well before this target begins at 600, so they share nothing.
  apart.target = {600, 0, 200, 600};
  EXPECT_FALSE(ControlCursorProjection::project(cursorRegion(10, 20, 40, 10), apart));

  // The target ends at x = 800: a region may reach up to x = 784.
  CursorProjectionSpace wide = sampleSpace();
  wide.source = {500, 0, 300, 300};
  // 500 + 244 + 40 is exactly 784 and passes; one point further right is refused, although the
  // region is still inside both panes.
  EXPECT_TRUE(ControlCursorProjection::project(cursorRegion(244, 0, 40, 10), wide));
  EXPECT_FALSE(ControlCursorProjection::project(cursorRegion(245, 0, 40, 10), wide));
}

TEST(ControlCursorProjection, RepliesCountOnlyInShape) {
  const json two = json::array({cursorRegion(0, 0, 10, 10), cursorRegion(20, 0, 10, 10)});
  // Off by 0.5 and 0.8, so both sides stay under the tolerance of 1.
  const auto regions = ControlCursorProjection::regionsOfReply(
      {{"width", 400.5}, {"height", 299.2}, {"regions", two}}, 400, 300, 8);
  ASSERT_TRUE(regions);
  EXPECT_EQ(regions->size(), 2u);

  json nine = json::array();
  // The regions need not fit the source here, since regionsOfReply() does not look at their
  // positions.
  for (int index = 0; index < 9; ++index) nine.push_back(cursorRegion(index * 20, 0, 10, 10));
  struct Case {
    const char* name;
    json reply;
    std::size_t limit;
  };
  const Case cases[] = {
      {"width off by 1", {{"width", 401}, {"height", 300}, {"regions", two}}, 8},
      {"height off by 1.5", {{"width", 400}, {"height", 298.5}, {"regions", two}}, 8},
      {"width as text", {{"width", "400"}, {"height", 300}, {"regions", two}}, 8},
      {"nine regions over a limit of 8", {{"width", 400}, {"height", 300}, {"regions", nine}}, 8},
      {"regions not an array", {{"width", 400}, {"height", 300}, {"regions", json::object()}}, 8},
      {"a region not an object",
       {{"width", 400}, {"height", 300}, {"regions", json::array({1})}},
       8},
      {"not an object", json::array(), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ControlCursorProjection::regionsOfReply(c.reply, 400, 300, c.limit));
  }
  // The nine regions refused under a limit of 8 are accepted with 32, so the limit alone decided
  // that case.
  EXPECT_TRUE(ControlCursorProjection::regionsOfReply(
      {{"width", 400}, {"height", 300}, {"regions", nine}}, 400, 300, 32));
}

}  // namespace
}  // namespace norvale
