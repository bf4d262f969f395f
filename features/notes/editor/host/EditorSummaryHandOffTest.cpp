/*
 * Drives the summary hand-off with a manual clock and a scripted host: a test sets the session,
 * queues the page's answers and reads back the result, the slot and the requests the page
 * received. The tables of cases build a fresh host, slot and hand-off for each row, so one row's
 * state cannot reach the next, while the executor and its clock are shared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/async/TaskTesting.h"
#include "features/notes/editor/host/EditorSummaryHandOff.h"
#include "features/notes/editor/host/EditorSummaryHandOffHost.h"
#include "features/notes/editor/host/EditorSummarySlot.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "platform/panes/WKDocumentModality.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Kind = SummaryInputFailure::Kind;

// A writable session at revision 5, order 2, draft 7, with nothing on its
// way; the page answers from `answers`, one a call, none when they ran out.
class ScriptedSummaryHost final : public EditorSummaryHandOffHost {
 public:
  // Fills in what `ready` and `canPrepareInput` ask for, so a test can break one condition at a
  // time. A default `EditorSummarySession` is read-only and unbound and would be refused.
  explicit ScriptedSummaryHost(Executor& executor) : executor_(executor) {
    session.binding = Binding();
    session.ready = true;
    session.applied = true;
    session.readOnly = false;
    session.kind = "RAW";
    session.revision = 5;
    session.orderVersion = 2;
    session.localRevision = 7;
    session.draftSettled = true;
    session.quiet = true;
  }

  EditorSummarySession summarySession() const override { return session; }
  // Records the question, takes one answer off the queue and then runs the hook, even when the
  // queue was empty. As the answer is removed first, the hook may queue the next one, which is how
  // a page that keeps waiting is played.
  Task<std::optional<json>> callSessionPage(PageFunctionCall call) override {
    requests.push_back(call.arguments.at("request"));
    std::optional<json> answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    if (afterAnswer) afterAnswer(*this);
    co_return answer;
  }
  WKDocumentModality& documentModality() override {
    if (!modality_) modality_ = std::make_unique<WKDocumentModality>(executor_, 3);
    return *modality_;
  }
  const WKDocumentModality* madeDocumentModality() const override { return modality_.get(); }
  void inhibitInput() override { session.inputInhibited = true; }
  void drainRemote() override { ++drains; }
  double initializationTimeout() const override { return 15; }

  EditorSummarySession session;
  std::deque<std::optional<json>> answers;
  // Runs as each answer is given, before the hand-off sees it.
  std::function<void(ScriptedSummaryHost&)> afterAnswer;
  std::vector<json> requests;
  int drains = 0;

 private:
  Executor& executor_;
  std::unique_ptr<WKDocumentModality> modality_;
};

// The defaults match the scripted session's revision 5 and order version 2, so `READY` at draft 7
// is accepted; passing 4 as the revision makes the page disagree with the host.
json inputState(const char* state, std::int64_t local, std::int64_t revision = 5) {
  return {{"state", state},
          {"local_revision", local},
          {"revision", revision},
          {"order_version", 2},
          {"meaningful_text", true}};
}

class EditorSummaryHandOffTest : public ::testing::Test {
 public:
  // The outcome of one preparation: its receipt, or the failure's kind.
  struct Prepared {
    std::optional<SummaryInputReceipt> receipt;
    std::optional<Kind> failure;
  };
  // Turns the thrown failure into a value, so a test can compare its kind; one of the two fields
  // is set.
  Prepared prepare(const std::string& operation) {
    try {
      return {runTaskForTesting(executor, handOff.prepareInput(operation, [] { return true; })),
              std::nullopt};
    } catch (const SummaryInputFailure& failure) {
      return {std::nullopt, failure.kind()};
    }
  }

  // The order matters: the host is built from the executor, and the hand-off from the slot and the
  // host, so it is destroyed before them.
  ManualExecutor executor;
  ScriptedSummaryHost host{executor};
  EditorSummarySlot slot;
  EditorSummaryHandOff handOff{slot, host};
};

// Each of the session's conditions alone keeps a summary from the document
// and from preparing its input.
TEST_F(EditorSummaryHandOffTest, ASummaryTakesOnlyAQuietWritableAppliedSession) {
  using Change = std::function<void(EditorSummarySession&, EditorSummarySlot&)>;
  struct Case {
    const char* name;
    Change change;
    bool ready;
    bool canPrepare;
  };
  // The last three rows show where the two questions differ: a document that is not quiet may
  // still be prepared, while held input or a running preparation stops a new preparation but not
  // `ready`.
  const std::vector<Case> cases = {
      {"as opened", [](auto&, auto&) {}, true, true},
      {"no binding", [](auto& s, auto&) { s.binding.reset(); }, false, false},
      {"stopped", [](auto& s, auto&) { s.stopped = true; }, false, false},
      {"not ready", [](auto& s, auto&) { s.ready = false; }, false, false},
      {"not applied", [](auto& s, auto&) { s.applied = false; }, false, false},
      {"read only", [](auto& s, auto&) { s.readOnly = true; }, false, false},
      {"under the settings", [](auto& s, auto&) { s.settingsObscured = true; }, false, false},
      {"something on its way", [](auto& s, auto&) { s.quiet = false; }, false, true},
      {"input held", [](auto& s, auto&) { s.inputInhibited = true; }, true, false},
      {"a preparation runs", [](auto&, auto& slot) { slot.preparation = "op-0"; }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSummaryHost caseHost(executor);
    EditorSummarySlot caseSlot;
    EditorSummaryHandOff caseHandOff(caseSlot, caseHost);
    c.change(caseHost.session, caseSlot);
    EXPECT_EQ(caseHandOff.ready(), c.ready);
    EXPECT_EQ(caseHandOff.canPrepareInput(), c.canPrepare);
  }
}

// The page is asked until its input is ready at the draft's latest
// revision; what it answers on the way decides how the preparation ends.
TEST_F(EditorSummaryHandOffTest, ThePagesAnswersDecideThePreparation) {
  // `questions` is how often the page must be asked, which tells an answer that ended the
  // preparation from one that led to another round.
  struct Case {
    const char* name;
    std::vector<std::optional<json>> answers;
    std::function<void(EditorSummarySession&)> setup;
    std::optional<Kind> failure;
    std::size_t questions;
  };
  const auto none = [](EditorSummarySession&) {};
  // The older draft ends in `changed`: 6 is not the host's 7, so the page is asked again, and the
  // 7 that follows differs from the previous answer. With revision 4 and then 5 the draft stays at
  // 7, so the second answer is accepted. In the last row `quiet` is false, so `READY` is not
  // enough and the empty second answer gives `blocked`.
  const std::vector<Case> cases = {
      {"ready at once", {inputState("READY", 7)}, none, std::nullopt, 1},
      {"ready after a wait",
       {inputState("WAIT", 7), inputState("READY", 7)},
       none,
       std::nullopt,
       2},
      {"ready at an older draft, then the latest",
       {inputState("READY", 6), inputState("READY", 7)},
       none,
       Kind::changed,
       2},
      {"ready at another revision, asked again",
       {inputState("READY", 7, 4), inputState("READY", 7)},
       none,
       std::nullopt,
       2},
      {"composing", {inputState("COMPOSING", 7)}, none, Kind::composing, 1},
      {"blocked", {inputState("BLOCKED", 7)}, none, Kind::blocked, 1},
      {"blocked while a save is delivered",
       {inputState("BLOCKED", 7), inputState("READY", 7)},
       [](EditorSummarySession& s) { s.deliveringSave = true; },
       std::nullopt,
       2},
      {"stale", {inputState("STALE", 7)}, none, Kind::changed, 1},
      {"no answer", {std::nullopt}, none, Kind::blocked, 1},
      {"an answer off its shape", {json{{"state", "READY"}}}, none, Kind::blocked, 1},
      {"ready, but the document not quiet",
       {inputState("READY", 7), std::nullopt},
       [](EditorSummarySession& s) { s.quiet = false; },
       Kind::blocked,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSummaryHost caseHost(executor);
    EditorSummarySlot caseSlot;
    EditorSummaryHandOff caseHandOff(caseSlot, caseHost);
    caseHost.answers.assign(c.answers.begin(), c.answers.end());
    c.setup(caseHost.session);
    std::optional<SummaryInputReceipt> receipt;
    std::optional<Kind> failure;
    try {
      receipt = runTaskForTesting(executor, caseHandOff.prepareInput("op-1", [] { return true; }));
    } catch (const SummaryInputFailure& thrown) {
      failure = thrown.kind();
    }
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(caseHost.requests.size(), c.questions);
    if (!c.failure) {
      ASSERT_TRUE(receipt);
      EXPECT_EQ(*receipt, (SummaryInputReceipt{"op-1", caseHost.session.binding->sessionID(), "RAW",
                                               5, 2, 7, true}));
    }
    // The slot is free again however it ended.
    EXPECT_FALSE(caseSlot.preparation);
    // Each question names the draft the previous answer was at.
    for (std::size_t index = 0; index < caseHost.requests.size(); ++index) {
      const json& request = caseHost.requests[index];
      EXPECT_EQ(request["mode"], "PREPARE");
      EXPECT_EQ(request["operation"], "op-1");
      EXPECT_EQ(request["session_id"], caseHost.session.binding->sessionID());
      if (index == 0) {
        EXPECT_TRUE(request["local_revision"].is_null());
      } else {
        // The previous answer has a value here, because an empty one ends the preparation and no
        // further question follows it.
        EXPECT_EQ(request["local_revision"], c.answers[index - 1]->at("local_revision"));
      }
    }
  }
}

TEST_F(EditorSummaryHandOffTest, APreparationEndsWhenTheSessionMovesOrTimeRunsOut) {
  struct Case {
    const char* name;
    std::function<void(ScriptedSummaryHost&)> afterAnswer;
    Kind failure;
  };
  // The new session is noticed as soon as the answer is back. The stop is noticed a round later:
  // `WAIT` is accepted, the interval passes, and the check before the next question fails. In the
  // third row the hook queues another `WAIT` after each answer, so the deadline has to end it.
  const std::vector<Case> cases = {
      {"a new session", [](ScriptedSummaryHost& h) { h.session.binding = Binding(); },
       Kind::changed},
      {"stopped", [](ScriptedSummaryHost& h) { h.session.stopped = true; }, Kind::changed},
      {"the page waits on",
       [](ScriptedSummaryHost& h) { h.answers.push_back(inputState("WAIT", 7)); }, Kind::timedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSummaryHost caseHost(executor);
    EditorSummarySlot caseSlot;
    EditorSummaryHandOff caseHandOff(caseSlot, caseHost);
    caseHost.answers.push_back(inputState("WAIT", 7));
    caseHost.afterAnswer = c.afterAnswer;
    const Nanoseconds start = executor.now(ClockKind::continuous);
    std::optional<Kind> failure;
    try {
      runTaskForTesting(executor, caseHandOff.prepareInput("op-1", [] { return true; }));
    } catch (const SummaryInputFailure& thrown) {
      failure = thrown.kind();
    }
    EXPECT_EQ(failure, c.failure);
    // 15 s at 50 ms apart gives 300 intervals, and the bound of 301 allows one more question for
    // the start.
    if (c.failure == Kind::timedOut) {
      EXPECT_GE(executor.now(ClockKind::continuous) - start, Nanoseconds(15s));
      // One question each 50 ms, no more.
      EXPECT_LE(caseHost.requests.size(), 15s / 50ms + 1);
    }
    EXPECT_FALSE(caseSlot.preparation);
  }
}

TEST_F(EditorSummaryHandOffTest, OnePreparationAtATimeHoldsTheSlot) {
  host.answers.push_back(inputState("WAIT", 7));
  std::optional<SummaryInputReceipt> first;
  // The hand-off and the result are passed as reference parameters rather than captured, so the
  // coroutine does not depend on the lambda object. Both outlive `scope`, which is declared after
  // `first` and destroyed before it.
  auto run = [](EditorSummaryHandOff& handOff,
                std::optional<SummaryInputReceipt>& receipt) -> Task<void> {
    receipt = co_await handOff.prepareInput("op-1", [] { return true; });
  };
  TaskScope scope(executor);
  scope.spawn(run(handOff, first));
  // Runs the first preparation up to its sleep: it has used its one answer and holds the slot.
  executor.runUntilIdle();
  EXPECT_EQ(slot.preparation, "op-1");
  EXPECT_FALSE(handOff.canPrepareInput());
  // The refusal is thrown before the slot is written, so `op-1` keeps it, and the page is not
  // asked.
  EXPECT_EQ(prepare("op-2").failure, Kind::blocked);
  EXPECT_EQ(slot.preparation, "op-1");

  host.answers.push_back(inputState("READY", 7));
  // One interval wakes the sleeping preparation, which then finds `READY` at the same draft, 7.
  executor.advance(50ms);
  executor.runUntilIdle();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->operation, "op-1");
  EXPECT_FALSE(slot.preparation);
}

TEST_F(EditorSummaryHandOffTest, AReceiptHoldsOnlyForTheDocumentItNames) {
  host.answers.push_back(inputState("READY", 7));
  const Prepared prepared = prepare("op-1");
  ASSERT_TRUE(prepared.receipt);
  const SummaryInputReceipt receipt = *prepared.receipt;
  EXPECT_TRUE(handOff.ownsInput(receipt));
  // Each change breaks one thing that `ownsInput` compares, for example draft 8 against the
  // receipt's 7.
  const std::vector<std::pair<const char*, std::function<void(EditorSummarySession&)>>> changes = {
      {"new session", [](auto& s) { s.binding = Binding(); }},
      {"stopped", [](auto& s) { s.stopped = true; }},
      {"not applied", [](auto& s) { s.applied = false; }},
      {"draft moved", [](auto& s) { s.localRevision = 8; }},
      {"revision moved", [](auto& s) { s.revision = 6; }},
      {"order moved", [](auto& s) { s.orderVersion = 3; }},
      {"draft unsaved", [](auto& s) { s.draftSettled = false; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    const EditorSummarySession kept = host.session;
    change(host.session);
    EXPECT_FALSE(handOff.ownsInput(receipt));
    // Putting the session back makes the receipt hold again, so the check reads the present state
    // and remembers no earlier refusal.
    host.session = kept;
    EXPECT_TRUE(handOff.ownsInput(receipt));
  }
}

TEST_F(EditorSummaryHandOffTest, TheSlotIsReleasedOnlyByItsOperation) {
  // Set directly, without `acquire`, since `release` decides by this field alone.
  slot.operation = "op-1";
  EXPECT_FALSE(handOff.release("op-2"));
  EXPECT_EQ(handOff.operation(), "op-1");
  EXPECT_EQ(host.drains, 0);
  EXPECT_TRUE(handOff.release("op-1"));
  EXPECT_FALSE(handOff.operation());
  EXPECT_EQ(host.drains, 1);
  // A repeated release finds the slot empty and must not drain again.
  EXPECT_FALSE(handOff.release("op-1"));
  EXPECT_EQ(host.drains, 1);
}

TEST_F(EditorSummaryHandOffTest, AnInspectionAsksThePageWithoutPreparing) {
  // Draft 3 differs from the session's 7, yet the answer is returned: `query` leaves the
  // comparison to its caller.
  host.answers.push_back(inputState("WAIT", 3));
  const std::optional<SummaryInputState> answer =
      runTaskForTesting(executor, handOff.query("token", false, std::nullopt));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->localRevision, 3);
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0]["mode"], "INSPECT");
  EXPECT_FALSE(slot.preparation);

  // A session that cannot answer is not asked.
  host.session.applied = false;
  // The queue is empty by now, so an empty result alone would prove little; the unchanged request
  // count shows that the page was not asked.
  EXPECT_FALSE(runTaskForTesting(executor, handOff.query("token", false, std::nullopt)));
  EXPECT_EQ(host.requests.size(), 1u);
}

}  // namespace
}  // namespace norvale
