#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "features/calendar/rules/CalendarReminderAction.h"

namespace norvale {
namespace {

using namespace std::chrono;

struct ActionHarness {
  ActionHarness() {
    availability.sessionInactive = false;
    availability.locked = false;
    shown = CalendarReminder{.id = "e1",
                             .connector = "c",
                             .title = "定例",
                             .start = "2027-01-15T08:01:00Z",
                             .canJoin = true,
                             .key = "k"};
  }
  CalendarReminderAction make() {
    return CalendarReminderAction(CalendarReminderAction::Environment{
        .defer =
            [this](std::function<void()> retry) {
              if (!busy) return false;
              deferred = std::move(retry);
              return true;
            },
        .settingsOpen = [this] { return settingsOpen; },
        .availability = [this] { return availability; },
        .visible = [this] { return shown; },
        .sessionActive = [this] { return active; },
        .now = [this] { return now; },
        .confirmDiscard =
            [this](std::function<void(bool)> answer) {
              steps.push_back("ask");
              pendingAnswer = std::move(answer);
            },
        .dismiss = [this] { steps.push_back("dismiss"), shown.reset(); },
        .atHomeList = [this] { return atHome; },
        .goHome = [this] { steps.push_back("home"), ++epoch, atHome = true; },
        .markNavigation = [this] { steps.push_back("mark " + std::to_string(epoch)); },
        .join = [this](const std::string& id) { steps.push_back("join " + id); },
        .open = [this](const std::string& id) { steps.push_back("open " + id); }});
  }

  CalendarSessionAvailability availability;
  std::optional<CalendarReminder> shown;
  bool busy = false;
  bool settingsOpen = false;
  bool active = true;
  bool atHome = false;
  int epoch = 1;
  CalendarWire::Date now = CalendarWire::Date(seconds(1'800'000'000));
  std::function<void()> deferred;
  std::function<void(bool)> pendingAnswer;
  std::vector<std::string> steps;
};

TEST(CalendarReminderAction, JoinsFromTheHomeListAfterTheQuestion) {
  ActionHarness harness;
  CalendarReminderAction action = harness.make();
  action.run("e1", true);
  ASSERT_TRUE(harness.pendingAnswer);
  harness.pendingAnswer(true);
  // The epoch is taken after going home, or the note would never open.
  EXPECT_EQ(harness.steps,
            (std::vector<std::string>{"ask", "dismiss", "home", "mark 2", "join e1"}));

  ActionHarness note;
  note.atHome = true;
  CalendarReminderAction open = note.make();
  open.run("e1", false);
  note.pendingAnswer(true);
  EXPECT_EQ(note.steps, (std::vector<std::string>{"ask", "dismiss", "mark 1", "open e1"}));
}

TEST(CalendarReminderAction, RefusedBeforeOrAfterTheQuestion) {
  struct Case {
    const char* name;
    std::function<void(ActionHarness&)> before;
    std::function<void(ActionHarness&)> during;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"settings open", [](ActionHarness& h) { h.settingsOpen = true; }, nullptr, {}},
      {"locked", [](ActionHarness& h) { h.availability.locked = true; }, nullptr, {}},
      {"lock unknown", [](ActionHarness& h) { h.availability.locked.reset(); }, nullptr, {}},
      {"another reminder", [](ActionHarness& h) { h.shown->id = "e2"; }, nullptr, {}},
      {"session not active", [](ActionHarness& h) { h.active = false; }, nullptr, {}},
      {"at the start", [](ActionHarness& h) { h.now += seconds(60); }, nullptr, {}},
      {"one second after", [](ActionHarness& h) { h.now += seconds(61); }, nullptr, {}},
      {"declined", nullptr, [](ActionHarness& h) { h.pendingAnswer(false); }, {"ask"}},
      {"locked meanwhile",
       nullptr,
       [](ActionHarness& h) {
         h.availability.locked = true;
         h.pendingAnswer(true);
       },
       {"ask"}},
      {"reminder changed meanwhile",
       nullptr,
       [](ActionHarness& h) {
         h.shown->title = "別件";
         h.pendingAnswer(true);
       },
       {"ask"}},
  };
  for (const Case& each : cases) {
    ActionHarness harness;
    if (each.before) each.before(harness);
    CalendarReminderAction action = harness.make();
    action.run("e1", true);
    if (each.during) each.during(harness);
    EXPECT_EQ(harness.steps, each.steps) << each.name;
  }
}

TEST(CalendarReminderAction, AnOpenEditorFirstExitsThenTheSameActionRunsAgain) {
  ActionHarness harness;
  harness.busy = true;
  // The application makes an action per click and lets it go: the retry
  // and the answer come after it is gone.
  harness.make().run("e1", false);
  EXPECT_TRUE(harness.steps.empty());
  ASSERT_TRUE(harness.deferred);
  harness.busy = false;
  harness.deferred();
  harness.pendingAnswer(true);
  EXPECT_EQ(harness.steps.back(), "open e1");
}

}  // namespace
}  // namespace norvale
