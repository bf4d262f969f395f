/*
 * Checks the two menu-bar items against a fake bar that records what was added, how often and with
 * which look. Both items follow the same cycle: a text creates the item or updates it in place,
 * and no text removes it. The fake's counters tell an update from a removal followed by a new
 * item.
 */
#include <gtest/gtest.h>

#include <vector>

#include "features/calendar/rules/CalendarStatusItem.h"
#include "features/calendar/rules/RecordingStatusItem.h"
#include "platform/ui/FakeStatusItemBar.h"

namespace norvale {
namespace {

// The item exists exactly while the last show() carried a text; the same
// text again changes nothing on the bar.
TEST(CalendarStatusItem, ExistsWhileATextIsShownAndStaysPlain) {
  // Declared before the item that points to it, so it is destroyed after it.
  FakeStatusItemBar bar;
  CalendarStatusItem item(&bar);
  item.show(std::nullopt);
  EXPECT_TRUE(bar.items.empty());
  item.show("14:30 予定");
  item.show("14:30 予定");
  ASSERT_EQ(bar.made, 1);
  const FakeStatusItemBar::Item* shown = bar.find("calendar");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->look.label, "14:30 予定");
  EXPECT_EQ(shown->look.title, "14:30 予定");
  EXPECT_EQ(shown->look.toolTip, "");
  EXPECT_TRUE(shown->look.menu.empty());
  // A host that draws no label still shows something.
  EXPECT_EQ(shown->look.iconName, "x-office-calendar");
  // show() hands the look to setLook() on every call without comparing, so this zero depends on an
  // equal look not being counted as a change below it.
  EXPECT_EQ(shown->changes, 0);
  item.show("2026/01/07 09:05 予定");
  EXPECT_EQ(bar.made, 1);
  EXPECT_EQ(bar.find("calendar")->look.label, "2026/01/07 09:05 予定");
  item.show(std::nullopt);
  EXPECT_TRUE(bar.items.empty());
  item.show("09:05 予定");
  // Removal destroyed the first item, so a later text has to add a second one.
  EXPECT_EQ(bar.made, 2);

  // With `publish` every call goes there and the bar is never touched.
  std::vector<std::optional<std::string>> published;
  FakeStatusItemBar other;
  CalendarStatusItem publishing(
      &other, [&](const std::optional<std::string>& title) { published.push_back(title); });
  publishing.show("09:05 予定");
  publishing.show(std::nullopt);
  EXPECT_EQ(published, (std::vector<std::optional<std::string>>{"09:05 予定", std::nullopt}));
  EXPECT_EQ(other.made, 0);
}

TEST(RecordingStatusItem, ShowsADotAndTheStateAndGoesAwayWithout) {
  FakeStatusItemBar bar;
  RecordingStatusItem item(&bar);
  item.show("収録中");
  const FakeStatusItemBar::Item* shown = bar.find("recording");
  ASSERT_NE(shown, nullptr);
  // The dot belongs to the label alone; the title carries the bare state.
  EXPECT_EQ(shown->look.label, "\u25CF 収録中");
  EXPECT_EQ(shown->look.title, "収録中");
  EXPECT_EQ(shown->look.toolTip, "Zunka \u2014 収録中");
  EXPECT_EQ(shown->look.iconName, "media-record");
  EXPECT_TRUE(shown->look.menu.empty());
  item.show("収録一時停止");
  EXPECT_EQ(bar.made, 1);
  EXPECT_EQ(bar.find("recording")->look.label, "\u25CF 収録一時停止");
  item.show(std::nullopt);
  EXPECT_TRUE(bar.items.empty());
  // Without a bar there is nothing to add to: show() must return normally and leave no item.
  RecordingStatusItem alone(nullptr);
  alone.show("収録中");
  EXPECT_EQ(alone.item(), nullptr);
}

}  // namespace
}  // namespace norvale
