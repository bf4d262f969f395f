/*
 * Drives an EditorHost through a test harness to pin down when a note's history comparison may
 * proceed. A session is opened and given a recorded proof; tests then change the host's state
 * directly and check that ownership of the proof is lost. The preflight tests start an
 * asynchronous call, find the pending page call in the fake web view, answer it and run the
 * executor, since the result arrives through that executor. The last test covers the later stage,
 * where a newly bound document replaces the compared one and must still be untouched.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostHandoffForTesting.h"
#include "features/notes/editor/host/EditorHostHarnessForTesting.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/rules/ChunkTransfer.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Tests look up the pending page call by this name, so it has to match the function the host calls
// in the page.
constexpr char kComparisonPreflight[] = "norvaleHistoryComparisonPreflight";

// A session whose page presented a REMOTE snapshot as overlapping its
// history: the proof is recorded, the draft is clean at revision 4.
NoteHistoryComparisonProof openComparedSession(EditorHostHarnessForTesting& harness) {
  // The note's revision 3 and order version 2 reappear in the proof below; the two places have to
  // agree for the host to own the proof.
  openHandoffSessionForTesting(harness, {{"kind", "RAW"}, {"revision", 3}, {"order_version", 2}});
  EditorHostState& state = harness.state();
  // Observing 4 and then committing 4 leaves local revision 4 with nothing unsaved. Observing
  // alone would leave an unsaved edit at the same number, which the ownership test uses as its
  // first refusal.
  state.draftState.observe(4);
  state.draftState.committed(4);
  const Binding& binding = *state.binding;
  // The fields are positional: after the transfer id come local revision 4, note revision 3 and
  // order version 2, as the preflight request shows. Reordering them would compile, because they
  // are all plain integers.
  NoteHistoryComparisonProof proof{binding.sessionID(),
                                   binding.handle(),
                                   binding.nonce(),
                                   "00000000-0000-4000-8000-0000000000aa",
                                   4,
                                   3,
                                   2,
                                   5,
                                   6,
                                   NoteHistoryComparisonReason::overlap};
  // The host keeps its own record of the proof, and callers present theirs to be matched against
  // it.
  state.historyComparisonProof = proof;
  return proof;
}

// Gives each test a host that already holds a valid proof. The members' order matters: the scope
// is built on the harness's executor, so the harness is declared first and destroyed last.
class ComparisonHandoff : public ::testing::Test {
 protected:
  ComparisonHandoff() {
    // The host has to exist before a session can be opened on it, so the proof is assigned in the
    // body and not in an initializer.
    harness.make();
    proof = openComparedSession(harness);
  }

  EditorHost& host() { return *harness.host; }

  EditorHostHarnessForTesting harness;
  TaskScope scope{harness.executor};
  NoteHistoryComparisonProof proof;
};

TEST_F(ComparisonHandoff, OwnsOnlyTheHeldProofWhileNothingMoved) {
  EXPECT_TRUE(host().ownsHistoryComparison(proof));
  // Changing one field of an otherwise equal proof is enough to lose ownership, so neither the
  // session nor the transfer id alone identifies it.
  NoteHistoryComparisonProof otherReason = proof;
  otherReason.reason = NoteHistoryComparisonReason::unsupported;
  EXPECT_FALSE(host().ownsHistoryComparison(otherReason));
  NoteHistoryComparisonProof otherTransfer = proof;
  otherTransfer.transfer = "00000000-0000-4000-8000-0000000000bb";
  EXPECT_FALSE(host().ownsHistoryComparison(otherTransfer));

  struct Case {
    const char* name;
    std::function<void(EditorHostState&)> move;
  };
  const std::vector<Case> cases = {
      {"unsaved edit at the proof's revision",
       [](EditorHostState& s) {
         // Starting from a new draft state drops the earlier commit. The revision is again 4,
         // equal to the proof's, so a check that compared only numbers would wrongly accept it.
         s.draftState = EditorDraftState();
         s.draftState.observe(4);
       }},
      {"typed since", [](EditorHostState& s) { s.draftState.observe(5); }},
      {"save busy", [](EditorHostState& s) { s.saveBusy = true; }},
      {"recovery pending", [](EditorHostState& s) { s.recoveryPending = true; }},
      {"recovery hold",
       [](EditorHostState& s) {
         s.recoveryHold =
             NoteEditorHost::RecoveryHold{std::make_shared<const json>(json::object()), true};
       }},
      {"release commit",
       [](EditorHostState& s) { s.releaseRecoveryCommit = EditorRecoveryCommit{}; }},
      {"composition", [](EditorHostState& s) { s.composition = "c-1"; }},
      {"transfer",
       [](EditorHostState& s) {
         // The transfer has merely been opened here and no chunk has been delivered; its presence
         // alone must block ownership.
         s.transfer.emplace(json{{"transfer_id", "00000000-0000-4000-8000-0000000000cc"},
                                 {"bytes", 1},
                                 {"sha256", std::string(64, '0')},
                                 {"chunks", 1}});
       }},
      {"outstanding snapshot",
       [](EditorHostState& s) {
         s.outstandingSnapshot = EditorHostState::OutstandingSnapshot{"t", 5, 6, "REMOTE", {}, {}};
       }},
      {"summary operation", [](EditorHostState& s) { s.summary.operation = "op"; }},
      {"read-only", [](EditorHostState& s) { s.readOnly = true; }},
      {"stopped", [](EditorHostState& s) { s.stopped = true; }},
      {"terminal remote failure",
       [](EditorHostState& s) {
         // A default value suffices, since what counts is that the optional is set.
         s.remoteFailureTerminal = EditorHostState::RemoteFailureTerminal{};
       }},
      {"rebound", [](EditorHostState& s) { s.binding = Binding(); }},
      {"proof cleared", [](EditorHostState& s) { s.historyComparisonProof.reset(); }},
  };
  for (const Case& c : cases) {
    // The moves are not undone, so every case gets its own host. Ownership is asserted before the
    // move, which ties the later refusal to that move and not to a faulty setup.
    EditorHostHarnessForTesting fresh;
    fresh.make();
    const NoteHistoryComparisonProof held = openComparedSession(fresh);
    ASSERT_TRUE(fresh.host->ownsHistoryComparison(held)) << c.name;
    c.move(fresh.state());
    EXPECT_FALSE(fresh.host->ownsHistoryComparison(held)) << c.name;
  }
}

TEST_F(ComparisonHandoff, PreflightAsksThePageWithTheProofsRevisions) {
  auto outcome =
      startHandoffForTesting(harness, scope, host().preflightHistoryComparison("op-7", proof));
  const std::optional<std::size_t> call = harness.callWith(kComparisonPreflight);
  ASSERT_TRUE(call);
  const Binding& binding = *host().binding();
  // The whole argument object is compared, so an extra or missing key fails as well. With this
  // proof the request carries local revision 4, revision 3 and order version 2.
  EXPECT_EQ(harness.view()->pendingPageCalls()[*call].call.arguments,
            json({{"request",
                   {{"operation", "op-7"},
                    {"session_id", binding.sessionID()},
                    {"document_handle", binding.handle()},
                    {"nonce", binding.nonce()},
                    {"transfer_id", proof.transfer},
                    {"local_revision", 4},
                    {"revision", 3},
                    {"order_version", 2}}}}));
  harness.view()->answerPageCallForTesting(*call, true);
  // The answer only reaches the waiting task once the executor runs; checking the outcome before
  // this would be too early.
  harness.executor.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->value, true);
}

TEST_F(ComparisonHandoff, PreflightCountsOnlyAGenuineTrueOfAnUnmovedEditor) {
  struct Case {
    const char* name;
    std::function<void(FakeWebView&, std::size_t)> answer;
    std::function<void(EditorHostState&)> meanwhile;
  };
  // The first three cases vary the page's answer, where even the number 1 is not accepted as true.
  // The other three answer true but move the editor while the call is pending, so the host has to
  // check its state again after the reply.
  const std::vector<Case> cases = {
      {"the number 1", [](FakeWebView& v, std::size_t i) { v.answerPageCallForTesting(i, 1); },
       nullptr},
      {"false", [](FakeWebView& v, std::size_t i) { v.answerPageCallForTesting(i, false); },
       nullptr},
      {"script error",
       [](FakeWebView& v, std::size_t i) { v.failPageCallForTesting(i, "TypeError"); }, nullptr},
      {"typed while asking",
       [](FakeWebView& v, std::size_t i) { v.answerPageCallForTesting(i, true); },
       [](EditorHostState& s) { s.draftState.observe(5); }},
      {"settings covered the editor while asking",
       [](FakeWebView& v, std::size_t i) { v.answerPageCallForTesting(i, true); },
       [](EditorHostState& s) { s.settingsObscured = true; }},
      {"a save started while asking",
       [](FakeWebView& v, std::size_t i) { v.answerPageCallForTesting(i, true); },
       [](EditorHostState& s) { s.saveBusy = true; }},
  };
  for (const Case& c : cases) {
    auto outcome =
        startHandoffForTesting(harness, scope, host().preflightHistoryComparison("op-7", proof));
    const std::optional<std::size_t> call = harness.callWith(kComparisonPreflight);
    ASSERT_TRUE(call) << c.name;
    // The move comes before the answer, so the state has already changed when the reply is
    // handled. Cases without a move hold an empty function, which would throw if called.
    if (c.meanwhile) c.meanwhile(harness.state());
    c.answer(*harness.view(), *call);
    harness.executor.runUntilIdle();
    ASSERT_TRUE(outcome->done) << c.name;
    EXPECT_EQ(outcome->value, false) << c.name;
    // All cases share one harness, so the proof's conditions are restored: clean at revision 4,
    // not covered, not saving. A leftover settings cover would stop the next round from asking the
    // page at all.
    harness.state().draftState = EditorDraftState();
    harness.state().draftState.observe(4);
    harness.state().draftState.committed(4);
    harness.state().settingsObscured = false;
    harness.state().saveBusy = false;
  }
}

TEST_F(ComparisonHandoff, PreflightWithoutAnAnswerIsFalseAfterOneSecond) {
  auto outcome =
      startHandoffForTesting(harness, scope, host().preflightHistoryComparison("op-7", proof));
  // The limit is checked on both sides: still waiting at 999 ms, finished with false at 1000 ms.
  harness.executor.advance(999ms);
  EXPECT_FALSE(outcome->done);
  harness.executor.advance(1ms);
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->value, false);
  // The page's late answer finds nobody waiting.
  harness.view()->answerPageCallForTesting(*harness.callWith(kComparisonPreflight), true);
  harness.executor.runUntilIdle();
  EXPECT_EQ(outcome->value, false);
}

TEST_F(ComparisonHandoff, PreflightAsksNothingOfACoveredOrInertEditor) {
  for (int inert = 0; inert < 2; ++inert) {
    // Exactly one flag is set per round: settings cover in round 0, inhibited input in round 1.
    // The outcome is done without running the executor, and no page call was made.
    harness.state().settingsObscured = inert == 0;
    harness.state().modalInputInhibited = inert == 1;
    auto outcome =
        startHandoffForTesting(harness, scope, host().preflightHistoryComparison("op-7", proof));
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->value, false);
    EXPECT_FALSE(harness.callWith(kComparisonPreflight));
  }
}

TEST(ComparisonReplacement, IsReadyForTheNewBindingUntilItsFirstEdit) {
  // A freshly bound document: not yet applied, its first snapshot
  // outstanding, nothing typed.
  auto openFresh = [](EditorHostHarnessForTesting& harness) {
    harness.make();
    openHandoffSessionForTesting(harness, {{"kind", "RAW"}, {"revision", 3}, {"order_version", 2}});
    EditorHostState& state = harness.state();
    // Puts the session back to the moment just after binding, before the page has applied the
    // document.
    state.ready = false;
    state.applied = false;
    // This snapshot carries the note's revision 3 and order version 2. Unlike ownership of a
    // proof, which an outstanding snapshot ends, readiness of a replacement must tolerate it.
    state.outstandingSnapshot =
        EditorHostState::OutstandingSnapshot{"t", 3, 2, "INITIAL", std::nullopt, std::nullopt};
  };
  EditorHostHarnessForTesting harness;
  openFresh(harness);
  const Binding binding = *harness.state().binding;
  EXPECT_TRUE(harness.host->historyReplacementReady(binding.sessionID(), binding.handle(),
                                                    binding.nonce()));
  // Session and handle still match here; a nonce from another binding is enough to refuse.
  EXPECT_FALSE(harness.host->historyReplacementReady(binding.sessionID(), binding.handle(),
                                                     Binding().nonce()));

  struct Case {
    const char* name;
    std::function<void(EditorHostState&)> move;
  };
  const std::vector<Case> cases = {
      {"typed", [](EditorHostState& s) { s.draftState.observe(1); }},
      {"composition", [](EditorHostState& s) { s.composition = "c"; }},
      {"summary operation", [](EditorHostState& s) { s.summary.operation = "op"; }},
      {"save busy", [](EditorHostState& s) { s.saveBusy = true; }},
      {"recovery pending", [](EditorHostState& s) { s.recoveryPending = true; }},
      {"release commit",
       [](EditorHostState& s) { s.releaseRecoveryCommit = EditorRecoveryCommit{}; }},
      {"settings", [](EditorHostState& s) { s.settingsObscured = true; }},
      {"inert", [](EditorHostState& s) { s.modalInputInhibited = true; }},
      {"terminal remote failure",
       [](EditorHostState& s) {
         s.remoteFailureTerminal = EditorHostState::RemoteFailureTerminal{};
       }},
  };
  for (const Case& c : cases) {
    EditorHostHarnessForTesting fresh;
    openFresh(fresh);
    const Binding bound = *fresh.state().binding;
    // The binding's values are copied beforehand and stay correct, so a refusal comes from the
    // moved state and not from mismatched identifiers.
    c.move(fresh.state());
    EXPECT_FALSE(
        fresh.host->historyReplacementReady(bound.sessionID(), bound.handle(), bound.nonce()))
        << c.name;
  }
}

}  // namespace
}  // namespace norvale
