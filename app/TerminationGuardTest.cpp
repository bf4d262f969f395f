/*
 * Drives quits through a launched application whose alerts, owners and executor are scripted, and
 * checks what was asked, what was called and whether the application left. A case sets up an
 * obstacle, requests the quit, runs the executor until idle, and then often calls the stored
 * completion to play the flow's report. Answers may be posted, so the executor has to run again
 * before the result is read. Cases that try several outcomes of a real quit mostly build a harness
 * for each, since one application can leave only once.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/AppHarnessForTesting.h"
#include "app/AppTimers.h"
#include "app/LaunchSequence.h"
#include "base/lifecycle/QuitTrap.h"
#include "base/log/LogCapture.h"
#include "features/chat/flows/ChatStateForTesting.h"
#include "features/session/client/APIClient.h"
#include "features/settings/flows/SettingsStateForTesting.h"

namespace norvale {
namespace {

// Quit requests against a launched fixture application whose owners are
// scripted; every case checks that the request got exactly one answer.
class TerminationGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.useFixtureEnvironment();
    app_ = &harness_.launch();
  }

  // Runs until nothing is left to do, so a posted answer has arrived. A flow whose completion the
  // test holds leaves the answer owed.
  void quit() {
    app_->termination().request(QuitSource::menu);
    harness_.executor.runUntilIdle();
  }
  bool quitted() const { return harness_.application.leaveCount == 1; }
  bool answerOwed() const { return app_->termination().answerOwed(); }
  // Holds for a quit and for a refusal alike: no answer is outstanding, no surplus reply was
  // logged, and the application left at most once.
  void expectOneAnswer() {
    harness_.executor.runUntilIdle();
    EXPECT_FALSE(answerOwed());
    EXPECT_TRUE(log_.matching("none was owed").empty());
    EXPECT_LE(harness_.application.leaveCount, 1);
  }

  // Declared before the harness, so it is built first and destroyed last and also captures what
  // the harness logs while it starts and ends.
  log::LogCaptureForTesting log_;
  AppHarness harness_;
  AppDelegate* app_ = nullptr;
  ScriptedFlows& flows() { return *harness_.flows; }
};

// A feature's unfinished work: holds the quit while `holding`, offers
// `ways` ways out whose completions the test calls.
struct ScriptedQuitTrap final : QuitTrap {
  // Set it to false before reporting cleared; a trap that still holds after that refuses the quit.
  bool holding = true;
  std::size_t ways = 1;
  // Index of the way out that keeps the work, counted from 0; the alert marks the matching button.
  std::optional<std::size_t> keepsWork = 0;
  std::string message = "作業中です";
  std::optional<QuitWait> waiting;
  std::vector<std::string> taken;
  // The completion of the way out taken last. It stays here after a call, so a test can report
  // twice.
  std::function<void(QuitWayOutResult)> done;
  // Counts each question put to the trap, including those it answers with none.
  int asked = 0;

  std::optional<QuitQuestion> quitQuestion() override {
    ++asked;
    if (!holding) return std::nullopt;
    QuitQuestion question{message, "終了する前に作業を終えます。", {}, keepsWork};
    for (std::size_t i = 0; i < ways; ++i) {
      // Labels count from 1 while the index counts from 0: index 0 is 方法1.
      const std::string label = "方法" + std::to_string(i + 1);
      question.waysOut.push_back({label,
                                  [this, label](std::function<void(QuitWayOutResult)> d) {
                                    // Only records the choice and keeps the completion, so the
                                    // quit stays owed until the test calls done.
                                    taken.push_back(label);
                                    done = std::move(d);
                                  },
                                  waiting});
    }
    return question;
  }
};

TEST_F(TerminationGuardTest, AQuitTrapAsksAndEachAnswerDoesWhatItSays) {
  struct Case {
    const char* name;
    // With one way out, the first button stays and the second takes it.
    AlertChoice choice;
    // What the way out reports; none: no way out is taken.
    std::optional<QuitWayOutResult> result;
    bool quits;
  };
  const std::vector<Case> cases = {
      {"stay", AlertChoice::first, std::nullopt, false},
      {"the way out clears", AlertChoice::second, QuitWayOutResult::cleared, true},
      {"the way out fails", AlertChoice::second, QuitWayOutResult::refused, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness harness;
    harness.useFixtureEnvironment();
    AppDelegate& app = harness.launch();
    auto trap = std::make_shared<ScriptedQuitTrap>();
    app.owners().quitTraps.push_back(trap);
    harness.alerts.script(c.choice);
    app.termination().request(QuitSource::menu);
    harness.executor.runUntilIdle();
    ASSERT_EQ(harness.alerts.requests().size(), 1u);
    AlertRequest expected{"作業中です", "終了する前に作業を終えます。", "キャンセル", "方法1"};
    // keepsWork is index 0, and the only way out sits on the second button.
    expected.keepsWork = AlertChoice::second;
    EXPECT_EQ(harness.alerts.requests()[0], expected);
    EXPECT_EQ(harness.flows->count("confirmDiscard"), 0u) << "the trap comes first";
    EXPECT_EQ(trap->taken.size(), c.result ? 1u : 0u);
    // Staying is answered at once; a way out leaves the answer owed until it reports.
    EXPECT_EQ(app.termination().answerOwed(), c.result.has_value());
    if (c.result) {
      // Changed before the report, because a report of cleared evaluates again inside the call and
      // asks the trap at that moment.
      trap->holding = *c.result != QuitWayOutResult::cleared;
      trap->done(*c.result);
      trap->done(*c.result);  // a second report is ignored
      harness.executor.runUntilIdle();
    }
    EXPECT_EQ(harness.application.leaveCount, c.quits ? 1 : 0);
    // A cleared trap only opens the way to the remaining rules: the discard check still has to
    // agree.
    EXPECT_EQ(harness.flows->count("confirmDiscard"), c.quits ? 1u : 0u);
    EXPECT_FALSE(app.termination().answerOwed());
    EXPECT_EQ(harness.alerts.requests().size(), 1u) << "asked once";
  }
}

// Both shapes can share the launched application because neither of them ends in a quit.
TEST_F(TerminationGuardTest, QuitTrapQuestionsOfEveryShape) {
  {
    SCOPED_TRACE("no way out: a notice, and the quit is refused");
    auto trap = std::make_shared<ScriptedQuitTrap>();
    trap->ways = 0;
    trap->keepsWork.reset();
    app_->owners().quitTraps = {trap};
    // No choice is scripted: without ways out, any button leads to a refusal.
    quit();
    ASSERT_EQ(harness_.alerts.requests().size(), 1u);
    EXPECT_EQ(harness_.alerts.requests()[0],
              (AlertRequest{"作業中です", "終了する前に作業を終えます。", "閉じる", ""}));
    EXPECT_FALSE(quitted());
    EXPECT_FALSE(answerOwed());
  }
  {
    SCOPED_TRACE("two ways out: the first is the default, staying answers Escape");
    auto trap = std::make_shared<ScriptedQuitTrap>();
    trap->ways = 2;
    trap->keepsWork = 1;
    app_->owners().quitTraps = {trap};
    // Third stays, second takes 方法2 and first takes 方法1, which gives the order in which the taken
    // list is checked below.
    for (const AlertChoice choice : {AlertChoice::third, AlertChoice::second, AlertChoice::first}) {
      harness_.alerts.script(choice);
      quit();
      AlertRequest expected{"作業中です", "終了する前に作業を終えます。", "方法1", "方法2",
                            "キャンセル"};
      expected.keepsWork = AlertChoice::second;
      EXPECT_EQ(harness_.alerts.requests().back(), expected);
      // Staying stores no completion, so there is nothing to report in the first round. It is
      // emptied after use so the next round sees only its own.
      if (trap->done) {
        trap->done(QuitWayOutResult::refused);
        trap->done = nullptr;
        harness_.executor.runUntilIdle();
      }
    }
    EXPECT_EQ(trap->taken, (std::vector<std::string>{"方法2", "方法1"}));
    EXPECT_FALSE(quitted());
    expectOneAnswer();
  }
}

// A way out that does not report at once: an alert says what the quit waits
// for, offers to stay, and closes by itself when the way out reports.
TEST_F(TerminationGuardTest, AWayOutThatWaitsSaysSoUntilItReports) {
  // The waiting alert has one button, to stay. Its message also tells it apart from the question
  // in the callback below.
  const AlertRequest waiting{"待っています", "終わるまで待ちます。", "キャンセル", ""};
  struct Case {
    const char* name;
    // What the way out reports while its alert is up; none: the person
    // stays, and the way out reports afterwards.
    std::optional<QuitWayOutResult> result;
    bool quits;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {"it clears", QuitWayOutResult::cleared, true, {"作業中です", "待っています"}},
      {"it refuses", QuitWayOutResult::refused, false, {"作業中です", "待っています"}},
      {"it fails and asks about it",
       QuitWayOutResult::askAgain,
       false,
       {"作業中です", "待っています", "失敗しました"}},
      {"the person stays", std::nullopt, false, {"作業中です", "待っています"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness harness;
    harness.useFixtureEnvironment();
    AppDelegate& app = harness.launch();
    auto trap = std::make_shared<ScriptedQuitTrap>();
    trap->waiting = QuitWait{"待っています", "終わるまで待ちます。"};
    app.owners().quitTraps.push_back(trap);
    // Answers the question by taking the way out. The waiting alert that follows has no scripted
    // choice.
    harness.alerts.script(AlertChoice::second);
    // Reports while the waiting alert is still running, so the guard has to store the result,
    // withdraw the alert and settle only after run() has returned.
    harness.alerts.whilePresented = [&](const AlertRequest& request) {
      if (request.message != "待っています" || !c.result) return;
      trap->holding = *c.result != QuitWayOutResult::cleared;
      // A new message makes the repeated question recognisable as the third alert in the list.
      if (*c.result == QuitWayOutResult::askAgain) trap->message = "失敗しました";
      trap->done(*c.result);
    };
    app.termination().request(QuitSource::menu);
    harness.executor.runUntilIdle();
    std::vector<std::string> asked;
    for (const AlertRequest& request : harness.alerts.requests()) asked.push_back(request.message);
    EXPECT_EQ(asked, c.asked);
    ASSERT_GE(harness.alerts.requests().size(), 2u);
    EXPECT_EQ(harness.alerts.requests()[1], waiting);
    // One withdrawal for each case that reports during the alert; when the person stays, the
    // button closes it and nothing is withdrawn.
    EXPECT_EQ(harness.alerts.withdrawals, c.result ? 1 : 0) << "it closed by itself";
    if (!c.result) {
      // The person stayed: what the way out reports later is not heard.
      trap->holding = false;
      // The guard has already forgotten this way out, so even a report of cleared must not quit or
      // cause a second reply.
      trap->done(QuitWayOutResult::cleared);
      harness.executor.runUntilIdle();
    }
    EXPECT_EQ(harness.application.leaveCount, c.quits ? 1 : 0);
    EXPECT_FALSE(app.termination().answerOwed());
    EXPECT_TRUE(log_.matching("none was owed").empty());
  }
}

TEST_F(TerminationGuardTest, AWayOutThatFailsTwiceInOneQuitRefuses) {
  auto trap = std::make_shared<ScriptedQuitTrap>();
  app_->owners().quitTraps = {trap};
  // One choice for the first question and one for the repeated question, each taking the way out.
  harness_.alerts.script(AlertChoice::second);
  harness_.alerts.script(AlertChoice::second);
  quit();
  // The trap goes on holding, so the evaluation that follows asks again and stores a new
  // completion.
  trap->done(QuitWayOutResult::askAgain);
  harness_.executor.runUntilIdle();
  ASSERT_EQ(harness_.alerts.requests().size(), 2u) << "asked again about the failure";
  // The trap is now in the set of those asked again, so this failure refuses instead of asking.
  trap->done(QuitWayOutResult::askAgain);
  harness_.executor.runUntilIdle();
  EXPECT_EQ(harness_.alerts.requests().size(), 2u) << "not a third time";
  EXPECT_FALSE(quitted());
  expectOneAnswer();
}

// After a termination signal the process ends within its grace whatever is
// answered: no question offers to stay.
TEST_F(TerminationGuardTest, AfterASignalTheQuestionsOfferOnlyTheirEndingWays) {
  struct Case {
    std::size_t ways;
    std::size_t keepsWork;
    AlertRequest question;
  };
  // After a signal a single way out moves to the first button, and the mark for keeping the work
  // moves with it.
  AlertRequest one{"作業中です", "終了する前に作業を終えます。", "方法1", ""};
  one.keepsWork = AlertChoice::first;
  AlertRequest two{"作業中です", "終了する前に作業を終えます。", "方法1", "方法2"};
  two.keepsWork = AlertChoice::second;
  // keepsWork names the last way out in both: index 0 of one, index 1 of two.
  for (const Case& c : {Case{1, 0, one}, Case{2, 1, two}}) {
    SCOPED_TRACE(c.ways);
    AppHarness harness;
    harness.useFixtureEnvironment();
    AppDelegate& app = harness.launch();
    auto trap = std::make_shared<ScriptedQuitTrap>();
    trap->ways = c.ways;
    trap->keepsWork = c.keepsWork;
    trap->waiting = QuitWait{"待っています", "終わるまで待ちます。"};
    app.owners().quitTraps.push_back(trap);
    // The person takes the last way out, then does not wait for it.
    harness.alerts.script(c.ways == 2 ? AlertChoice::second : AlertChoice::first);
    harness.alerts.script(AlertChoice::first);
    app.termination().signalReceived();
    harness.executor.runUntilIdle();
    // The question and the waiting alert, and no more: leaving without waiting asks nothing
    // further.
    ASSERT_EQ(harness.alerts.requests().size(), 2u);
    EXPECT_EQ(harness.alerts.requests()[0], c.question);
    EXPECT_EQ(harness.alerts.requests()[1],
              (AlertRequest{"待っています", "終わるまで待ちます。", "終了", ""}));
    // The last way out carries the number of ways in its label, so two ways give 方法2.
    EXPECT_EQ(trap->taken, std::vector<std::string>{"方法" + std::to_string(c.ways)});
    EXPECT_EQ(harness.application.leaveCount, 1) << "終了 did not wait";
  }
  {
    SCOPED_TRACE("titles that could not be saved");
    flows().pendingTitles = 1;
    flows().titlesStillPendingAfterFlush = true;
    // Plays the effect of discarding. With titles still pending, the evaluation after the alert
    // would start another flush.
    harness_.alerts.whilePresented = [&](const AlertRequest&) { flows().pendingTitles = 0; };
    app_->termination().signalReceived();
    harness_.executor.runUntilIdle();
    ASSERT_EQ(harness_.alerts.requests().size(), 1u);
    EXPECT_EQ(harness_.alerts.requests()[0],
              (AlertRequest{"保存できていないタイトルがあります",
                            "このまま進むと、保存できていないタイトルの変更が失われます。",
                            "破棄して終了", ""}));
    EXPECT_TRUE(quitted());
    // At least once, because the discard and the teardown both retire the drafts.
    EXPECT_GE(flows().count("retireNoteTitleDrafts"), 1u);
  }
}

TEST_F(TerminationGuardTest, AQuitWalksThroughTheTrapsInTurn) {
  auto first = std::make_shared<ScriptedQuitTrap>();
  auto second = std::make_shared<ScriptedQuitTrap>();
  app_->owners().quitTraps = {first, second};
  // One choice for each trap; both take their only way out.
  harness_.alerts.script(AlertChoice::second);
  harness_.alerts.script(AlertChoice::second);
  quit();
  ASSERT_TRUE(first->done);
  EXPECT_EQ(second->asked, 0) << "only the first that holds is asked";
  // The first trap must let go before it reports, or the next evaluation would refuse instead of
  // moving on to the second.
  first->holding = false;
  first->done(QuitWayOutResult::cleared);
  harness_.executor.runUntilIdle();
  ASSERT_TRUE(second->done);
  // One question from each trap: the first is looked at again in the second evaluation but no
  // longer holds.
  EXPECT_EQ(harness_.alerts.requests().size(), 2u);
  second->holding = false;
  second->done(QuitWayOutResult::cleared);
  harness_.executor.runUntilIdle();
  EXPECT_TRUE(quitted());
  expectOneAnswer();
}

// The trap keeps holding on purpose, although its way out reports that it cleared.
TEST_F(TerminationGuardTest, AQuitTrapThatHoldsAgainAfterItClearedRefuses) {
  auto trap = std::make_shared<ScriptedQuitTrap>();
  app_->owners().quitTraps = {trap};
  harness_.alerts.script(AlertChoice::second);
  quit();
  ASSERT_TRUE(trap->done);
  // It reports cleared but still holds: the quit is refused, not asked again.
  trap->done(QuitWayOutResult::cleared);
  harness_.executor.runUntilIdle();
  EXPECT_EQ(harness_.alerts.requests().size(), 1u);
  EXPECT_FALSE(quitted());
  expectOneAnswer();
  // The next quit asks again.
  harness_.alerts.script(AlertChoice::first);
  quit();
  // A new request empties the set of cleared traps, so the same trap may put its question once
  // more.
  EXPECT_EQ(harness_.alerts.requests().size(), 2u);
  EXPECT_FALSE(quitted());
}

// With no obstacle the discard check alone decides: a refusal leaves the application running, and
// a second request may then succeed.
TEST_F(TerminationGuardTest, NothingOpenQuitsOnceTheDiscardCheckAgrees) {
  flows().discardAgrees = false;
  quit();
  EXPECT_FALSE(quitted());
  EXPECT_EQ(flows().count("confirmDiscard"), 1u);
  flows().discardAgrees = true;
  quit();
  EXPECT_TRUE(quitted());
  EXPECT_TRUE(app_->launch().terminating);
  expectOneAnswer();
}

// These refusals open no alert; they leave a status text and end the quit within the evaluation.
TEST_F(TerminationGuardTest, RefusalsThatExplainThemselves) {
  flows().draft = true;
  quit();
  EXPECT_FALSE(quitted());
  EXPECT_EQ(noteStateOf(*app_).status(),
            "文字起こしの訂正を保存またはキャンセルしてから終了してください。");
  EXPECT_EQ(flows().count("bringPanelToFront"), 1u);
  // Removed so that the second request meets only the chat rule.
  flows().draft = false;

  chatStateForTesting(*app_->owners().chat).selectedChatPresented = true;
  // The chat could be closed, yet the unconfirmed send comes first and refuses the quit.
  flows().chatCoordinator = true;
  flows().chatCanCloseSelected = true;
  flows().chatSendIntent = true;
  quit();
  EXPECT_FALSE(quitted());
  EXPECT_NE(noteStateOf(*app_).status().find("CHAT_SEND_OUTCOME_UNKNOWN"), std::string::npos);
  // The status must also have reached the page, which depends on the publish in that effect.
  EXPECT_EQ(harness_.projected()["status"], noteStateOf(*app_).status());
  expectOneAnswer();
}

// The close is left unfinished at first, to show what a quit looks like while its answer is owed.
TEST_F(TerminationGuardTest, SelectedChatClosesThenTheRestIsAskedAgain) {
  chatStateForTesting(*app_->owners().chat).selectedChatPresented = true;
  flows().chatCoordinator = true;
  flows().chatCanCloseSelected = true;
  quit();
  EXPECT_TRUE(answerOwed());
  EXPECT_TRUE(app_->launch().exitRequestPending);
  // A second request waits for the owed answer.
  quit();
  EXPECT_EQ(flows().count("closeSelectedChat"), 1u);

  // The chat must be gone before its completion runs, since the completion evaluates again at
  // once.
  chatStateForTesting(*app_->owners().chat).selectedChatPresented = false;
  flows().selectedChatCompletion(true);
  EXPECT_FALSE(app_->launch().exitRequestPending);
  // Counted before the executor runs: the completion itself carries the evaluation as far as the
  // discard check.
  EXPECT_EQ(flows().count("confirmDiscard"), 1u);
  harness_.executor.runUntilIdle();
  EXPECT_TRUE(quitted());
  expectOneAnswer();
}

TEST_F(TerminationGuardTest, SelectedChatThatStaysOpenRefuses) {
  chatStateForTesting(*app_->owners().chat).selectedChatPresented = true;
  flows().chatCoordinator = true;
  flows().chatCanCloseSelected = true;
  quit();
  // The chat is still presented, and a report of false refuses without another evaluation.
  flows().selectedChatCompletion(false);
  EXPECT_FALSE(quitted());
  expectOneAnswer();
}

TEST_F(TerminationGuardTest, TitleFlushAsksBeforeDroppingTitles) {
  // Keeping the titles comes first because it leaves the application running for the second round.
  // Call counts add up over both rounds, which is why one flush is expected and then two.
  for (AlertChoice choice : {AlertChoice::first, AlertChoice::second}) {
    SCOPED_TRACE(choice == AlertChoice::first ? "keep editing" : "discard");
    flows().pendingTitles = 1;
    flows().titlesStillPendingAfterFlush = true;
    harness_.alerts.script(choice);
    // Retiring the drafts ends them.
    harness_.alerts.whilePresented = [&, choice](const AlertRequest&) {
      if (choice == AlertChoice::second) flows().pendingTitles = 0;
    };
    // Requested without running the executor, so the flush is still under way in the two checks
    // that follow.
    app_->termination().request(QuitSource::menu);
    EXPECT_TRUE(noteStateOf(*app_).noteTitleQuitPending);
    // While the flush runs, asking again answers later and starts nothing.
    EXPECT_EQ(app_->applicationShouldTerminate(), TerminateReply::later);
    harness_.executor.runUntilIdle();
    EXPECT_EQ(flows().count("flushTitleAutosaves"), choice == AlertChoice::first ? 1u : 2u);
    ASSERT_FALSE(harness_.alerts.requests().empty());
    EXPECT_EQ(harness_.alerts.requests().back(),
              (AlertRequest{"保存できていないタイトルがあります",
                            "このまま進むと、保存できていないタイトルの変更が失われます。",
                            "編集に戻る", "破棄して終了"}));
    EXPECT_FALSE(noteStateOf(*app_).noteTitleQuitPending);
    expectOneAnswer();
    // Only the discard round leaves, and it is the last one.
    EXPECT_EQ(quitted(), choice == AlertChoice::second);
    // Discarding retires them once, and the teardown once more.
    EXPECT_EQ(flows().count("retireNoteTitleDrafts"), choice == AlertChoice::second ? 2u : 0u);
  }
}

TEST_F(TerminationGuardTest, RecipeEditorExitThatCannotStartRefusesAtOnce) {
  flows().recipeEditor = true;
  // The exit reports that it did not start, so no completion is awaited and the refusal comes from
  // the guard itself.
  flows().exitStarts = false;
  quit();
  EXPECT_FALSE(quitted());
  // A flag left on here would make the next quit believe that an exit is still running.
  EXPECT_FALSE(app_->launch().exitRequestPending);
  EXPECT_EQ(flows().count("requestRecipeEditorExit"), 1u);
  expectOneAnswer();
}

// The three exits share one course: the answer is owed, the owner reports, and then the quit is
// refused or the remaining rules are applied.
TEST_F(TerminationGuardTest, EditorAndResultExitsAreFollowedByTheRemainingRules) {
  struct Case {
    const char* name;
    std::function<void(ScriptedFlows&, bool)> setOpen;
    // Gives a reference to the slot, so it can be read again after the exit has filled it.
    std::function<std::function<void(bool)>&(ScriptedFlows&)> completion;
  };
  const std::vector<Case> cases = {
      {"recipe editor", [](ScriptedFlows& f, bool open) { f.recipeEditor = open; },
       [](ScriptedFlows& f) -> std::function<void(bool)>& { return f.recipeExitCompletion; }},
      {"recipe result", [](ScriptedFlows& f, bool open) { f.recipePanel = open; },
       [](ScriptedFlows& f) -> std::function<void(bool)>& { return f.recipeResultCompletion; }},
      {"template editor", [](ScriptedFlows& f, bool open) { f.templateEditor = open; },
       [](ScriptedFlows& f) -> std::function<void(bool)>& { return f.templateExitCompletion; }},
  };
  for (const Case& test : cases) {
    for (bool closes : {false, true}) {
      SCOPED_TRACE(std::string(test.name) + (closes ? " closes" : " stays"));
      AppHarness harness;
      harness.useFixtureEnvironment();
      AppDelegate& app = harness.launch();
      ScriptedFlows& flows = *harness.flows;
      // Opened after the launch and before the request, so it is the obstacle that the first
      // evaluation finds.
      test.setOpen(flows, true);
      app.termination().request(QuitSource::menu);
      harness.executor.runUntilIdle();
      ASSERT_TRUE(app.termination().answerOwed());
      ASSERT_TRUE(test.completion(flows));
      // A still-open obstacle that another evaluation meets is refused.
      EXPECT_EQ(app.applicationShouldTerminate(), TerminateReply::cancel);

      // Closed before the report, because the completion evaluates again and would otherwise meet
      // the same obstacle.
      if (closes) test.setOpen(flows, false);
      // A copy, so that both calls reach the same flow whatever happens to the slot during the
      // first.
      auto completion = test.completion(flows);
      completion(closes);
      completion(closes);  // a second report changes nothing
      harness.executor.runUntilIdle();
      EXPECT_FALSE(app.termination().answerOwed());
      // Neither flag may outlive its exit, whichever of the two it used.
      EXPECT_FALSE(app.launch().exitRequestPending);
      EXPECT_FALSE(app.launch().templateQuitPending);
      EXPECT_EQ(harness.application.leaveCount, closes ? 1 : 0);
      // A closed obstacle still passes the discard check before quitting.
      EXPECT_EQ(flows.count("confirmDiscard"), closes ? 1u : 0u);
    }
  }
}

// A logout's signal with the attendee sheet or the sharing panel still up:
// the panel closes as its own close would, and the discard check decides.
TEST_F(TerminationGuardTest, PanelsLeftOpenCloseBeforeTheDiscardCheck) {
  // The panels close in both rounds; only the discard check makes the difference between leaving
  // and staying.
  for (const bool agrees : {true, false}) {
    SCOPED_TRACE(agrees ? "the discard check agrees" : "the discard check refuses");
    AppHarness harness;
    harness.useFixtureEnvironment();
    AppDelegate& app = harness.launch();
    ScriptedFlows& flows = *harness.flows;
    flows.discardAgrees = agrees;
    // Opens an auxiliary panel through the application itself, while the sheet below is only
    // scripted as open.
    app.showDevelopment();
    ASSERT_TRUE(app.windows().auxiliaryPanel);
    flows.openMetadataSheet = 7;
    app.termination().signalReceived();
    harness.executor.runUntilIdle();
    EXPECT_EQ(flows.count("closeMetadataSheet"), 1u);
    EXPECT_FALSE(flows.openMetadataSheet);
    EXPECT_FALSE(app.windows().auxiliaryPanel);
    // Once, although two panels were closed: both close within the same evaluation, before the one
    // check.
    EXPECT_EQ(flows.count("confirmDiscard"), 1u);
    EXPECT_EQ(harness.application.leaveCount, agrees ? 1 : 0);
    EXPECT_FALSE(app.termination().answerOwed());
  }
}

// Here the guard gives no answer of its own; the settings owner replies directly to the
// controller.
TEST_F(TerminationGuardTest, SettingsExitOwesTheAnswer) {
  settingsStateForTesting(*app_->owners().settings).settingsOpen = true;
  // The reply is posted instead of given inside the call, so the evaluation has returned later
  // before it arrives.
  flows().onSettingsExit = [&] {
    // The settings guard answers once leaving was accepted.
    harness_.executor.post([&] {
      app_->launch().exitRequestPending = false;
      app_->termination().reply(true);
    });
  };
  quit();
  EXPECT_EQ(flows().count("requestSettingsExit"), 1u);
  EXPECT_TRUE(quitted());
  expectOneAnswer();
}

// Compares the whole sequence of owner calls, so adding, dropping or moving a recorded step in
// teardown() has to be matched in this list.
TEST_F(TerminationGuardTest, TeardownOrderWithAWindow) {
  quit();
  ASSERT_TRUE(quitted());
  std::vector<std::string> teardown;
  // Skips what the launch and the quit decision recorded; the teardown begins with closing the
  // meeting guide.
  bool started = false;
  for (const std::string& call : flows().calls) {
    if (call == "closeMeetingGuide") started = true;
    if (started) teardown.push_back(call);
  }
  EXPECT_EQ(teardown, (std::vector<std::string>{
                          "closeMeetingGuide", "retireMeetingActivityOwner", "removeStatusItems",
                          "closeSummaryMenu", "retireNoteTitleDrafts", "closeTranscriptPreferences",
                          // The launch cover finishes, and its end offers a waiting login sheet.
                          "presentLaunchSheetIfReady", "invalidateFolders", "invalidateRecipes",
                          "invalidateTemplateEditing", "cancelSettingsExit",
                          "closeRecordingPresentation", "resetSettings", "closeCalendar",
                          "cancelLogin", "closeChat forget", "closeAudio"}));
  // Steps that leave no entry in the recorded calls are checked through the state they change.
  EXPECT_TRUE(app_->launch().terminating);
  EXPECT_TRUE(app_->launchSequence().audioCleanupSuspended());
  EXPECT_FALSE(app_->timers().running());
  EXPECT_FALSE(app_->windows().missionControlMonitor->running());
  // The session client is closed but still referenced.
  ASSERT_TRUE(accountStateOf(*app_).api);
  EXPECT_NE(accountStateOf(*app_).api->state(), SessionState::active);
}

TEST(TerminationGuard, TeardownWithoutAWindowStopsAfterTheOverviewMonitor) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  // Builds the application without launching it, so there is no window.
  AppDelegate& app = harness.make();
  // A signal before the launch: no window, nothing blocks, quit now.
  app.termination().signalReceived();
  harness.executor.runUntilIdle();
  EXPECT_EQ(harness.application.leaveCount, 1);
  // With no window, the quit is decided without the discard check.
  EXPECT_EQ(harness.flows->count("confirmDiscard"), 0u);
  // Among the last steps before the teardown's window check; the two calls below come after that
  // check and must not appear.
  EXPECT_EQ(harness.flows->count("closeCalendar"), 1u);
  EXPECT_EQ(harness.flows->count("cancelLogin"), 0u);
  EXPECT_EQ(harness.flows->count("closeAudio"), 0u);
  // A launch that comes after the teardown does nothing.
  app.applicationDidFinishLaunching();
  // No platform calls were recorded, so the late launch has built nothing.
  EXPECT_EQ(harness.kit.calls.size(), 0u);
}

// A flow that never reports would hold the quit for ever; the second signal ends it without the
// owed answer.
TEST(TerminationGuard, ASecondSignalForcesTheQuit) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  settingsStateForTesting(*app.owners().settings).settingsOpen =
      true;  // the settings exit never answers here
  app.termination().signalReceived();
  harness.executor.runUntilIdle();
  // The first signal still follows the ordinary course and waits for the settings exit.
  EXPECT_TRUE(app.termination().answerOwed());
  EXPECT_EQ(harness.application.leaveCount, 0);
  app.termination().signalReceived();
  harness.executor.runUntilIdle();
  // The second signal closes the alerts once and then leaves, with the settings still open.
  EXPECT_EQ(harness.alerts.dismissAllCount, 1);
  EXPECT_EQ(harness.application.leaveCount, 1);
}

}  // namespace
}  // namespace norvale
