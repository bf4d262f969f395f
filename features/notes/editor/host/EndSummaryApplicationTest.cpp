/*
 * Checks the order, the early exits and the commit guard of the summary sequence against a fake
 * editor. The first test drives a table in which a step may refuse or may take away the caller's
 * currency or the admission, and compares the steps that ran. The second changes that state inside
 * the write, just before the guard is called. Both run on a manual executor, with fresh state for
 * each case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/TaskTesting.h"
#include "features/notes/editor/host/EndSummaryApplication.h"
#include "features/notes/editor/host/FakeSummaryEditor.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

// Which step of the sequence loses the caller's currency or the admission
// while it runs.
enum class Loss { none, currencyInInhibit, ownershipInInhibit, ownershipInApply };

// One row of the table: what the steps answer, which loss happens in which step, and the exact
// list of steps expected to have started. A step that refuses is still listed, because it records
// itself before it answers.
struct RunCase {
  const char* name;
  bool admitted;
  Loss loss;
  bool inhibitAnswer;
  bool applyAnswer;
  bool expected;
  std::vector<std::string> steps;
};

TEST(EndSummaryApplication, RunsEachStepOnlyWhileTheAdmissionHolds) {
  const std::vector<RunCase> cases = {
      {"all steps", true, Loss::none, true, true, true, {"inhibit", "apply", "replace"}},
      {"admission refused", false, Loss::none, true, true, false, {}},
      {"shell not inhibited", true, Loss::none, false, true, false, {"inhibit"}},
      {"caller gone while inhibiting",
       true,
       Loss::currencyInInhibit,
       true,
       true,
       false,
       {"inhibit"}},
      {"admission lost while inhibiting",
       true,
       Loss::ownershipInInhibit,
       true,
       true,
       false,
       {"inhibit"}},
      {"write refused", true, Loss::none, true, false, false, {"inhibit", "apply"}},
      {"admission lost during the write",
       true,
       Loss::ownershipInApply,
       true,
       true,
       false,
       {"inhibit", "apply"}},
  };
  for (const RunCase& c : cases) {
    ManualExecutor executor;
    FakeSummaryEditor editor;
    // An empty admission makes the editor refuse, so the run must end before the shell is touched
    // and the list of steps stays empty.
    if (!c.admitted) editor.admission.reset();
    bool current = true;
    std::vector<std::string> steps;
    auto inhibit = [&]() -> Task<bool> {
      steps.push_back("inhibit");
      // The step still gives its scripted answer after the loss. With an answer of true, only the
      // check that follows the step can stop the run.
      if (c.loss == Loss::currencyInInhibit) current = false;
      if (c.loss == Loss::ownershipInInhibit) editor.owns = false;
      co_return c.inhibitAnswer;
    };
    auto apply = [&](EndSummaryApplication::Guard guard) -> Task<bool> {
      steps.push_back("apply");
      // Called before the loss below, so the guard passes. The case that loses the admission
      // during the write thus tests the check after apply, not the guard.
      guard();
      if (c.loss == Loss::ownershipInApply) editor.owns = false;
      co_return c.applyAnswer;
    };
    auto replace = [&]() -> Task<void> {
      steps.push_back("replace");
      co_return;
    };
    const bool result = runTaskForTesting(
        executor, EndSummaryApplication::run(
                      "op-1", editor, [&] { return current; }, inhibit, apply, replace));
    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_EQ(steps, c.steps) << c.name;
    // Holds for the refused case too: the request is made once, and a refusal is not retried.
    EXPECT_EQ(editor.acquired, std::vector<std::string>{"op-1"}) << c.name;
    // Releasing is the caller's: the run leaves the slot as it found it.
    EXPECT_EQ(editor.summaryOperation().has_value(), c.admitted) << c.name;
  }
}

TEST(EndSummaryApplication, GuardRefusesAStaleWriteBeforeItCommits) {
  struct GuardCase {
    const char* name;
    bool currentAtCommit;
    bool ownsAtCommit;
  };
  const std::vector<GuardCase> cases = {{"caller no longer current", false, true},
                                        {"admission lost", true, false}};
  for (const GuardCase& c : cases) {
    ManualExecutor executor;
    FakeSummaryEditor editor;
    bool current = true;
    bool committed = false;
    bool replaced = false;
    auto apply = [&](EndSummaryApplication::Guard guard) -> Task<bool> {
      // The state changes here, after the run's own check before apply, so the guard is the first
      // to see the loss.
      current = c.currentAtCommit;
      editor.owns = c.ownsAtCommit;
      try {
        guard();
        // Reached only if the guard returns; a guard that let the stale write through would show
        // up as committed.
        committed = true;
      } catch (const AudioCaptureFailure& failure) {
        EXPECT_EQ(failure.kind(), AudioCaptureFailure::Kind::staleEpoch) << c.name;
      }
      // The caught failure becomes a refusal, so the run answers false instead of ending with the
      // error, and replace must not run.
      co_return committed;
    };
    const bool result =
        runTaskForTesting(executor, EndSummaryApplication::run(
                                        "op-1", editor, [&] { return current; },
                                        []() -> Task<bool> { co_return true; }, apply,
                                        [&]() -> Task<void> {
                                          replaced = true;
                                          co_return;
                                        }));
    EXPECT_FALSE(result) << c.name;
    EXPECT_FALSE(committed) << c.name;
    EXPECT_FALSE(replaced) << c.name;
  }
}

}  // namespace
}  // namespace norvale
