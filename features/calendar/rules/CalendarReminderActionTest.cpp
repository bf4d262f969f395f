/*
 * Drives the two reminder buttons against a fake application and compares the exact order of what
 * they make it do. All state sits in one ActionHarness: the fake reads it for the checks and
 * appends a word to `steps` for each act. The retry and the answer to the question are only kept,
 * and a test calls them by hand, so it can change the state in between as time would. In the
 * refusal cases an empty `steps` means refused before the question, and a lone "ask" means refused
 * after it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "features/calendar/rules/CalendarReminderAction.h"

namespace norvale {
namespace {

using namespace std::chrono;

struct ActionHarness;

// Plays the application around the buttons on the harness's state. The
// retry and the answer the harness keeps hold it, so it holds the harness
// only by reference.
class FakeReminderActionHost final : public CalendarReminderActionHost {
 public:
  explicit FakeReminderActionHost(ActionHarness& harness) : h_(harness) {}

  bool defer(std::function<void()> retry) override;
  bool settingsOpen() const override;
  CalendarSessionAvailability availability() const override;
  std::optional<CalendarReminder> visible() const override;
  bool sessionActive() const override;
  CalendarWire::Date now() const override;
  void confirmDiscard(std::function<void(bool)> answer) override;
  void dismiss() override;
  bool atHomeList() const override;
  void goHome() override;
  void markNavigation() override;
  void join(const std::string& id) override;
  void open(const std::string& id) override;

 private:
  ActionHarness& h_;
};

struct ActionHarness {
  // Starts in the state where both buttons work: unlocked, session active, "e1" shown and 60
  // seconds left before its start. The availability fields are set by hand because an unset
  // `locked` refuses too.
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
    return CalendarReminderAction(std::make_shared<FakeReminderActionHost>(*this));
  }

  CalendarSessionAvailability availability;
  std::optional<CalendarReminder> shown;
  bool busy = false;
  bool settingsOpen = false;
  bool active = true;
  bool atHome = false;
  int epoch = 1;
  // This is 2027-01-15T08:00:00Z, one minute before the start at 08:01:00.
  CalendarWire::Date now = CalendarWire::Date(seconds(1'800'000'000));
  std::function<void()> deferred;
  std::function<void(bool)> pendingAnswer;
  std::vector<std::string> steps;
};

bool FakeReminderActionHost::defer(std::function<void()> retry) {
  if (!h_.busy) return false;
  // The retry is kept and not run, so the caller stops here until the test plays the closed
  // editor.
  h_.deferred = std::move(retry);
  return true;
}
bool FakeReminderActionHost::settingsOpen() const {
  return h_.settingsOpen;
}
CalendarSessionAvailability FakeReminderActionHost::availability() const {
  return h_.availability;
}
std::optional<CalendarReminder> FakeReminderActionHost::visible() const {
  return h_.shown;
}
bool FakeReminderActionHost::sessionActive() const {
  return h_.active;
}
CalendarWire::Date FakeReminderActionHost::now() const {
  return h_.now;
}
void FakeReminderActionHost::confirmDiscard(std::function<void(bool)> answer) {
  h_.steps.push_back("ask");
  h_.pendingAnswer = std::move(answer);
}
void FakeReminderActionHost::dismiss() {
  // Clears the shown reminder as well, so a check against visible() after this step would find
  // nothing.
  h_.steps.push_back("dismiss"), h_.shown.reset();
}
bool FakeReminderActionHost::atHomeList() const {
  return h_.atHome;
}
void FakeReminderActionHost::goHome() {
  // Going home moves the epoch, so "mark 2" proves the mark came after it; a mark taken before
  // would read "mark 1".
  h_.steps.push_back("home"), ++h_.epoch, h_.atHome = true;
}
void FakeReminderActionHost::markNavigation() {
  h_.steps.push_back("mark " + std::to_string(h_.epoch));
}
void FakeReminderActionHost::join(const std::string& id) {
  h_.steps.push_back("join " + id);
}
void FakeReminderActionHost::open(const std::string& id) {
  h_.steps.push_back("open " + id);
}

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
  // Already on the home list, so no "home" step may appear and the epoch stays at 1.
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
  // The start is an exclusive bound: 08:00:00 plus 60 seconds is 08:01:00, the start itself, and
  // is refused already. An unset lock state is refused like a locked one.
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
         // The id stays "e1" and only the title differs, so a comparison by id alone would let
         // this through.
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
  // Nothing may be asked or dismissed while the editor is still open.
  EXPECT_TRUE(harness.steps.empty());
  ASSERT_TRUE(harness.deferred);
  // Cleared first, or defer() would hold the retry back again and the question would never be
  // asked.
  harness.busy = false;
  harness.deferred();
  harness.pendingAnswer(true);
  EXPECT_EQ(harness.steps.back(), "open e1");
}

}  // namespace
}  // namespace norvale
