/*
 * Checks the quit decision and the controller that carries it out, without a window or real time.
 * The first test feeds obstacles to decideTermination, a pure function, and compares reply, effect
 * and rule. The others drive a TerminationController through a fake host whose answer each test
 * scripts and whose calls land in a HostRecord. A ManualExecutor supplies the clock and the posted
 * tasks, so a deadline or a teardown happens only once a test advances time or runs the executor.
 * A hook inside the fake's question stands in for an alert's nested loop, which is how re-entrant
 * signals and timers are reached.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/lifecycle/TerminationController.h"
#include "app/lifecycle/TerminationRules.h"
#include "base/async/ManualExecutor.h"
#include "base/log/LogCapture.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

TEST(TerminationRules, OneObstacleAtATime) {
  using R = TerminateReply;
  using E = TerminationEffect;
  struct Case {
    const char* name;
    std::function<void(TerminationInputs&)> setup;
    R reply;
    E effect;
    std::string_view rule;
  };
  const std::vector<Case> cases = {
      {"nothing open", [](auto&) {}, R::now, E::confirmDiscard, "7.15"},
      {"the metadata sheet", [](auto& i) { i.metadataSheet = true; }, R::now,
       E::closePanelsThenConfirmDiscard, "7.15"},
      {"the sharing panel", [](auto& i) { i.auxiliaryPanel = true; }, R::now,
       E::closePanelsThenConfirmDiscard, "7.15"},
      {"the settings before a panel",
       [](auto& i) {
         // Both flags are set to pin the order: 7.14 looks at the settings before 7.15 looks at
         // the panels, so the reply is later rather than now.
         i.settingsOpen = true;
         i.auxiliaryPanel = true;
       },
       R::later, E::exitSettings, "7.14"},
      {"a note folder panel opening", [](auto& i) { i.noteFolderOpening = true; }, R::cancel,
       E::none, "1"},
      {"a note folder panel", [](auto& i) { i.noteFolderAction = true; }, R::cancel,
       E::noteFolderDepartureBlocked, "2"},
      {"a trash panel", [](auto& i) { i.noteTrashAction = true; }, R::cancel,
       E::noteTrashDepartureBlocked, "3"},
      {"an unsaved transcript correction", [](auto& i) { i.transcriptDraft = true; }, R::cancel,
       E::transcriptDraftStatus, "4"},
      {"the selected chat opening", [](auto& i) { i.selectedChatEntryPending = true; }, R::cancel,
       E::none, "5"},
      {"the selected chat returning", [](auto& i) { i.selectedChatReturnPending = true; },
       R::cancel, E::none, "5"},
      {"the selected chat with an exit owed",
       [](auto& i) {
         // exitRequestPending is read at two places. With the chat presented it stops at 6.1;
         // alone, as in the case "an exit owed", it gets as far as 7.8.
         i.selectedChatPresented = true;
         i.exitRequestPending = true;
       },
       R::cancel, E::none, "6.1"},
      {"the selected chat that cannot close",
       [](auto& i) {
         // chatCanCloseSelected stays false, so the second half of 6.2's condition is what refuses
         // here, not a missing coordinator.
         i.selectedChatPresented = true;
         i.chatCoordinator = true;
       },
       R::cancel, E::none, "6.2"},
      {"an unconfirmed chat question",
       [](auto& i) {
         i.selectedChatPresented = true;
         i.chatCoordinator = true;
         i.chatCanCloseSelected = true;
         i.chatSendIntent = true;
       },
       R::cancel, E::chatSendUnknownStatus, "6.3"},
      {"the selected chat closes first",
       [](auto& i) {
         i.selectedChatPresented = true;
         i.chatCoordinator = true;
         i.chatCanCloseSelected = true;
         // The open settings would give 7.14 on their own; the presented chat is decided earlier,
         // so its closing comes first.
         i.settingsOpen = true;
       },
       R::later, E::closeSelectedChat, "6.4"},
      {"a folder document that cannot be left", [](auto& i) { i.folderFilesCannotLeave = true; },
       R::cancel, E::filesDepartureBlocked, "7.1"},
      {"a folder entry with folders",
       [](auto& i) {
         // 7.2 cancels with or without folders; foldersPresent only selects the effect,
         // foldersDepartureBlocked here and none in the next case.
         i.folderEntryPending = true;
         i.foldersPresent = true;
       },
       R::cancel, E::foldersDepartureBlocked, "7.2"},
      {"a folder entry without folders", [](auto& i) { i.folderEntryPending = true; }, R::cancel,
       E::none, "7.2"},
      {"a pending folder operation",
       [](auto& i) {
         i.foldersPresent = true;
         i.foldersPendingOperation = true;
       },
       R::cancel, E::foldersDepartureBlocked, "7.3"},
      {"a title flush running", [](auto& i) { i.noteTitleQuitPending = true; }, R::later, E::none,
       "7.4"},
      {"titles to flush", [](auto& i) { i.pendingTitleAutosaves = 2; }, R::later, E::flushTitles,
       "7.5"},
      {"no window yet",
       [](auto& i) {
         // Undoes the window the loop below sets before calling setup. With a window these flags
         // would stop at 7.12 for the recipe panel; without one, 7.6 answers now before either is
         // read.
         i.mainWindow = false;
         i.settingsOpen = true;
         i.recipePanel = true;
       },
       R::now, E::none, "7.6"},
      {"a workspace resolution", [](auto& i) { i.workspaceClient = true; }, R::now,
       E::confirmDiscard, "7.7"},
      {"an exit owed", [](auto& i) { i.exitRequestPending = true; }, R::cancel, E::none, "7.8"},
      {"a template quit owed", [](auto& i) { i.templateQuitPending = true; }, R::cancel, E::none,
       "7.8"},
      {"a recipe editor opening", [](auto& i) { i.recipeEditorOpening = true; }, R::cancel, E::none,
       "7.9"},
      {"a recipe editor open", [](auto& i) { i.recipeEditorOpen = true; }, R::later,
       E::exitRecipeEditor, "7.10"},
      {"a recipe editor exit running",
       [](auto& i) {
         // Both outcomes of an open editor carry rule "7.10", so here the reply and effect make
         // the difference: cancel with none while its exit runs, later with exitRecipeEditor
         // otherwise.
         i.recipeEditorOpen = true;
         i.recipeEditorExitPending = true;
       },
       R::cancel, E::none, "7.10"},
      {"a recipe entry", [](auto& i) { i.recipeEntryPending = true; }, R::cancel, E::none, "7.11"},
      {"a recipe result", [](auto& i) { i.recipePanel = true; }, R::later, E::closeRecipeResult,
       "7.12"},
      {"a template editor", [](auto& i) { i.templateEditorOpenOrOpening = true; }, R::later,
       E::exitTemplateEditor, "7.13"},
      {"a template exit running",
       [](auto& i) {
         i.templateEditorOpenOrOpening = true;
         i.templateExitPending = true;
       },
       R::cancel, E::none, "7.13"},
      {"settings", [](auto& i) { i.settingsOpen = true; }, R::later, E::exitSettings, "7.14"},
  };
  for (const Case& c : cases) {
    TerminationInputs inputs;
    // Without a window, rule 7.6 would answer now and hide every later rule. It is set before
    // setup so that a case can still take it back.
    inputs.mainWindow = true;
    c.setup(inputs);
    const TerminationDecision decision = decideTermination(inputs);
    EXPECT_EQ(decision.reply, c.reply) << c.name;
    EXPECT_EQ(decision.effect, c.effect) << c.name;
    EXPECT_EQ(decision.rule, c.rule) << c.name;
  }
}

// What the fake host answers and what it was asked; the test owns it, the
// controller owns the fake.
struct HostRecord {
  // Read when the question returns, so a test may change it between two requests to script a
  // refusal first and an owed answer next.
  TerminateReply answer = TerminateReply::now;
  int asked = 0;
  // Stays true once set; the simulated nested loops poll it to learn that their alert was
  // answered.
  bool dismissed = false;
  // Holds the teardown steps and dismissals in order. Questions are not listed here, only counted
  // in asked.
  std::vector<std::string> calls;
  // Runs inside the guard's question, as an alert's nested loop would.
  std::function<void()> whileAsked;
};

class FakeTerminationHost final : public TerminationHost {
 public:
  explicit FakeTerminationHost(HostRecord& record) : record_(record) {}

  TerminateReply shouldTerminate() override {
    ++record_.asked;
    // Runs before the answer is returned, so the controller is still inside request() and treats
    // the quit as being asked about. Signals, timers and posted tasks triggered here therefore
    // re-enter it.
    if (record_.whileAsked) record_.whileAsked();
    return record_.answer;
  }
  void willTerminate() override { record_.calls.push_back("willTerminate"); }
  void leaveLoop() override { record_.calls.push_back("leaveLoop"); }
  void dismissModals() override {
    record_.calls.push_back("dismissModals");
    record_.dismissed = true;
  }

 private:
  // The record has to outlive the controller, which destroys this fake along with itself.
  HostRecord& record_;
};

// Lets a test script the guard's answer and read the host's calls.
struct Harness {
  // Declaration order matters: the controller is built last and destroyed first, so the executor
  // its timers use and the record its host writes to are still there when its destructor cancels
  // the timers.
  ManualExecutor executor;
  HostRecord host;
  TerminationController controller{executor, std::make_unique<FakeTerminationHost>(host)};
};

const std::vector<std::string> kTeardown = {"willTerminate", "leaveLoop"};

TEST(TerminationController, NowTearsDownOnceOutsideTheCaller) {
  Harness h;
  h.controller.request(QuitSource::menu);
  EXPECT_TRUE(h.controller.terminated());
  // terminate() only posts the teardown, so the quit is already decided while the host has heard
  // nothing yet.
  EXPECT_TRUE(h.host.calls.empty());
  h.executor.runUntilIdle();
  EXPECT_EQ(h.host.calls, kTeardown);
  // After termination both entry points return at their first check, which keeps asked at 1 and
  // the teardown from running twice.
  h.controller.request(QuitSource::menu);
  h.controller.signalReceived();
  h.executor.runUntilIdle();
  EXPECT_EQ(h.host.calls, kTeardown);
  EXPECT_EQ(h.host.asked, 1);
}

TEST(TerminationController, OneOwedAnswer) {
  log::LogCaptureForTesting capture;
  Harness h;
  h.host.answer = TerminateReply::later;
  h.controller.request(QuitSource::menu);
  EXPECT_TRUE(h.controller.answerOwed());
  // A second request while the answer is owed asks nothing.
  h.controller.request(QuitSource::statusItem);
  EXPECT_EQ(h.host.asked, 1);
  h.controller.reply(false);
  EXPECT_FALSE(h.controller.answerOwed());
  // A second reply is ignored and logged.
  h.controller.reply(true);
  h.executor.runUntilIdle();
  EXPECT_TRUE(h.host.calls.empty());
  EXPECT_FALSE(h.controller.terminated());
  EXPECT_EQ(capture.matching("none was owed").size(), 1u);

  // A refused answer clears the debt, so this request is a fresh one and asks the guard again.
  h.controller.request(QuitSource::menu);
  EXPECT_EQ(h.host.asked, 2);
  h.controller.reply(true);
  h.executor.runUntilIdle();
  EXPECT_EQ(h.host.calls, kTeardown);
}

TEST(TerminationController, CancelLeavesTheApplicationRunning) {
  Harness h;
  h.host.answer = TerminateReply::cancel;
  h.controller.request(QuitSource::menu);
  h.executor.runUntilIdle();
  EXPECT_FALSE(h.controller.terminated());
  EXPECT_FALSE(h.controller.answerOwed());
  EXPECT_TRUE(h.host.calls.empty());
}

TEST(TerminationController, SignalsAskFirstThenForce) {
  // A forced quit dismisses the questions directly and posts the other two steps, hence this
  // order.
  const std::vector<std::string> forced = {"dismissModals", "willTerminate", "leaveLoop"};
  {
    SCOPED_TRACE("second signal forces");
    Harness h;
    h.host.answer = TerminateReply::later;
    h.controller.signalReceived();
    EXPECT_TRUE(h.controller.answerOwed());
    h.controller.signalReceived();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.host.calls, forced);
    EXPECT_EQ(h.host.asked, 1);
    // The owed answer arriving afterwards does nothing more.
    h.controller.reply(true);
    h.executor.runUntilIdle();
    EXPECT_EQ(h.host.calls.size(), 3u);
  }
  {
    SCOPED_TRACE("the questions keep the work at 7 s, the quit is forced at 10 s");
    Harness h;
    h.host.answer = TerminateReply::later;
    h.controller.signalReceived();
    // One millisecond short of the default answer point of 7 s. The next steps reach 7 s, then
    // 9.999 s, then the 10 s deadline, so each boundary is checked from both sides.
    h.executor.advance(6999ms);
    EXPECT_TRUE(h.host.calls.empty());
    h.executor.advance(1ms);
    EXPECT_EQ(h.host.calls, std::vector<std::string>{"dismissModals"});
    h.executor.advance(2999ms);
    EXPECT_EQ(h.host.calls.size(), 1u) << "the way out the answer chose has until the deadline";
    h.executor.advance(1ms);
    std::vector<std::string> expected = {"dismissModals"};
    expected.insert(expected.end(), forced.begin(), forced.end());
    EXPECT_EQ(h.host.calls, expected);
  }
  {
    SCOPED_TRACE("a way out that finishes within the grace quits then");
    Harness h;
    h.host.answer = TerminateReply::later;
    h.controller.signalReceived();
    // Past the answer point, so one dismissal is already recorded. The reply then ends the quit at
    // 8 s and cancels the grace timer, leaving no second dismissal at 10 s.
    h.executor.advance(8s);
    h.controller.reply(true);
    h.executor.runUntilIdle();
    EXPECT_EQ(h.host.calls,
              (std::vector<std::string>{"dismissModals", "willTerminate", "leaveLoop"}));
    EXPECT_EQ(h.executor.pendingTimerCount(), 0u);
  }
  // Nothing keeps the application past the grace: not a person's answer to
  // a question, not the guard's own refusal, not a flow that never answers.
  // A refusal is asked again at the answer point, and that question's
  // answer keeps the work.
  for (const TerminateReply answer : {TerminateReply::cancel, TerminateReply::later}) {
    SCOPED_TRACE(answer == TerminateReply::cancel ? "refused at once" : "refused later");
    Harness h;
    h.host.answer = answer;
    h.controller.signalReceived();
    EXPECT_TRUE(h.controller.ending());
    h.executor.advance(3s);
    // The later case still owes its answer and has to be refused by hand; the cancel case was
    // refused inside request().
    if (answer == TerminateReply::later) h.controller.reply(false);
    EXPECT_FALSE(h.controller.answerOwed());
    // Asked again at the answer point: this time the question is up (its
    // nested loop runs), and it keeps the work.
    h.host.answer = TerminateReply::later;
    // The answer point posts a dismissal and then asks again. Running the executor inside the
    // question lets that task find requesting_ set, so it dismisses the alert it was posted for.
    h.host.whileAsked = [&] { h.executor.runUntilIdle(); };
    // Reaches 3 s + 4 s = 7 s, the answer point; the further 3 s below reach the deadline, where
    // the forced quit dismisses a second time.
    h.executor.advance(4s);
    EXPECT_EQ(h.host.asked, 2);
    EXPECT_EQ(h.host.calls, std::vector<std::string>{"dismissModals"});
    h.executor.advance(3s);
    EXPECT_TRUE(h.controller.terminated());
    h.executor.runUntilIdle();
    EXPECT_EQ(h.host.calls, (std::vector<std::string>{"dismissModals", "dismissModals",
                                                      "willTerminate", "leaveLoop"}));
    EXPECT_EQ(h.executor.pendingTimerCount(), 0u);
  }
  {
    SCOPED_TRACE("a signal before the window quits at once");
    Harness h;
    h.host.answer = TerminateReply::now;
    h.controller.signalReceived();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.host.calls, kTeardown);
  }
}

// The guard may answer a signal's request with an alert whose nested loop
// runs until someone answers; after a signal, nobody may. The answer point
// ends it with its keep-work button; what the guard then refuses ends at the
// deadline, what it answers later within it ends then.
TEST(TerminationController, GraceEndsAnAlertTheSignalsRequestRaised) {
  for (const TerminateReply afterAlert : {TerminateReply::cancel, TerminateReply::later}) {
    SCOPED_TRACE(afterAlert == TerminateReply::cancel ? "refused" : "a way out");
    ManualExecutor executor;
    HostRecord host;
    std::string alert;
    // The hook is written before the controller exists, so it reaches it through this pointer,
    // filled in before the signal is sent.
    TerminationController* self = nullptr;
    host.answer = afterAlert;
    host.whileAsked = [&] {
      // The alert's nested loop: the person does not come back.
      for (int second = 0; second < 60 && !host.dismissed; ++second) executor.advance(1s);
      alert = host.dismissed ? "keep work" : "no answer";
      if (afterAlert == TerminateReply::later)
        executor.postAfter(ClockKind::uptime, 1s, [&] { self->reply(true); });
    };
    TerminationController controller(executor, std::make_unique<FakeTerminationHost>(host));
    self = &controller;
    controller.signalReceived();
    executor.advance(20s);
    EXPECT_EQ(alert, "keep work");
    // Refused at 7 s, the quit waits for the deadline, which dismisses again. A way out replies at
    // 8 s, so its list has only the first dismissal.
    const std::vector<std::string> refused = {"dismissModals", "dismissModals", "willTerminate",
                                              "leaveLoop"};
    const std::vector<std::string> answered = {"dismissModals", "willTerminate", "leaveLoop"};
    EXPECT_EQ(host.calls, afterAlert == TerminateReply::cancel ? refused : answered);
    EXPECT_TRUE(controller.terminated());
    EXPECT_EQ(executor.pendingTimerCount(), 0u);
  }
}

// A signal that arrives while a person's own quit is being asked about (the
// alert's nested loop) asks nothing more: the one question stays, and the
// signal's times still answer it and end the process.
TEST(TerminationController, ASignalDuringAQuestionLeavesItToTheDeadline) {
  ManualExecutor executor;
  HostRecord host;
  TerminationController* self = nullptr;
  host.answer = TerminateReply::cancel;
  host.whileAsked = [&] {
    // Arrives while the menu's request() is still running: the timers start, but the signal's own
    // request is ignored, so asked stays 1.
    self->signalReceived();
    for (int second = 0; second < 60 && !host.dismissed; ++second) executor.advance(1s);
  };
  TerminationController controller(executor, std::make_unique<FakeTerminationHost>(host));
  self = &controller;
  controller.request(QuitSource::menu);
  EXPECT_EQ(host.asked, 1);
  EXPECT_EQ(host.calls, std::vector<std::string>{"dismissModals"})
      << "answered at the answer point";
  executor.advance(20s);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"dismissModals", "dismissModals", "willTerminate",
                                                  "leaveLoop"}));
  EXPECT_EQ(host.asked, 1);
}

TEST(TerminationController, DestroyedBeforeItsTeardownRunsNothing) {
  ManualExecutor executor;
  HostRecord host;
  host.answer = TerminateReply::later;
  {
    TerminationController controller(executor, std::make_unique<FakeTerminationHost>(host));
    // The second signal forces the quit, which posts the teardown; the controller is then
    // destroyed before the executor runs it. The posted task holds a weak pointer, finds it null
    // and does nothing.
    controller.signalReceived();
    controller.signalReceived();
  }
  executor.advance(20s);
  // Counts only the teardown steps, since the forced quit has already recorded its dismissModals
  // directly.
  const auto teardownSteps = std::count_if(host.calls.begin(), host.calls.end(), [](const auto& c) {
    return c == "willTerminate" || c == "leaveLoop";
  });
  EXPECT_EQ(teardownSteps, 0);
}

}  // namespace
}  // namespace norvale
