/*
 * Drives the panel against a view that records its content and a host that records its calls, with
 * no real window. The test presents reminders, fires the view's callbacks by hand as button
 * presses, and compares the text and the reported ids.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/calendar/rules/CalendarReminderPanel.h"
#include "platform/ui/ReminderPanelView.h"

namespace norvale {
namespace {

class RecordingPanelView final : public ReminderPanelView {
 public:
  // Records the content even when it answers false, so a refused reminder can still be inspected.
  bool present(const std::optional<Content>& content) override {
    shown.push_back(content);
    return content.has_value() && hasScreen;
  }
  std::vector<std::optional<Content>> shown;
  bool hasScreen = true;
};

// Says which button reported which event.
class RecordingPanelHost final : public CalendarReminderPanelHost {
 public:
  std::string reminderTimeZone() const override { return "Asia/Tokyo"; }
  void joinReminderEvent(const std::string& id) override { calls.push_back("join " + id); }
  void openReminderNote(const std::string& id) override { calls.push_back("note " + id); }
  void reminderDismissed() override { calls.push_back("close"); }
  std::vector<std::string> calls;
  // Declared last, so it is destroyed before the other members of this class.
  WeakPtrFactory<CalendarReminderPanelHost> weakFactory{this};
};

TEST(CalendarReminderPanel, ShowsTitleAndStartAndReportsTheEvent) {
  // View and host come before the panel, which holds a reference to one and a weak pointer to the
  // other, so both outlive it.
  RecordingPanelView view;
  RecordingPanelHost host;
  CalendarReminderPanel panel(view, host.weakFactory.weakPtr());
  std::vector<std::string>& calls = host.calls;

  // 00:05 UTC on 1 May is 9:05 in Tokyo.
  EXPECT_TRUE(panel.present(CalendarReminder{
      .id = "e1", .title = "", .start = "2026-05-01T00:05:00Z", .canJoin = false}));
  // Stops the test on empty content, because the next lines dereference it.
  ASSERT_TRUE(view.shown.back());
  EXPECT_EQ(view.shown.back()->title, "会議の予定");
  EXPECT_EQ(view.shown.back()->time, "5月1日 9:05 · まもなく開始");
  EXPECT_FALSE(view.shown.back()->canJoin);
  view.onNote();
  view.onJoin();
  view.onDismiss();
  EXPECT_EQ(calls, (std::vector<std::string>{"note e1", "join e1", "close"}));

  // "soon" is no date, so the fallback line is expected while the reminder still shows.
  EXPECT_TRUE(panel.present(CalendarReminder{.id = "e2", .title = "定例", .start = "soon"}));
  EXPECT_EQ(view.shown.back()->time, "開始時刻を確認してください · まもなく開始");
  EXPECT_FALSE(panel.present(std::nullopt));
  EXPECT_FALSE(view.shown.back());
  // Without a screen, present() must pass on the view's false although there is content.
  view.hasScreen = false;
  EXPECT_FALSE(panel.present(CalendarReminder{.id = "e3", .start = "2026-05-01T00:05:00Z"}));
}

}  // namespace
}  // namespace norvale
