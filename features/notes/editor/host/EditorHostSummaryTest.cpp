/*
 * Drives an EditorHost against a fake web view and a manual clock to pin down how a summary takes
 * over the editor. A preparation first polls the page until its input is settled and yields a
 * receipt; an acquisition then asks the page to hand its document over and yields an admission; a
 * replacement wait follows the rewritten note into a new session. Tests move time and answer page
 * calls by hand, then look at the outcome and at the shared `EditorHostState`. Many cases write
 * that state directly to stand for an event, so the session must be opened before the state is
 * changed.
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
#include "features/notes/editor/rules/EditorHistoryAction.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "platform/panes/WKDocumentModality.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Kind = SummaryInputFailure::Kind;

// These texts are what the harness looks up pending page calls by. The first is a bare function
// name, the other two are whole statements, so they have to change together with the calls the
// host makes.
constexpr char kSummaryInput[] = "norvaleSummaryInput";
constexpr char kAcquireSummary[] =
    "return typeof window.norvaleAcquireSummary==='function' && "
    "window.norvaleAcquireSummary(request,value)";
constexpr char kModalityHook[] = "return window.norvaleDocumentModality(value)";

// The defaults 5 and 2 equal the revision and order version of the note the fixture opens, so a
// reply built from a state and a local revision alone speaks for the bound note.
json inputReply(const std::string& state, std::int64_t local, std::int64_t revision = 5,
                std::int64_t order = 2) {
  return {{"state", state},
          {"local_revision", local},
          {"revision", revision},
          {"order_version", order},
          {"meaningful_text", true}};
}

// Holds one open session and short ways to start a preparation and answer its query. The session
// starts with local revision 0 and no draft, which is what the replies with a local revision of 0
// rely on.
class SummaryHandoff : public ::testing::Test {
 public:
  SummaryHandoff() {
    harness.make();
    openHandoffSessionForTesting(harness, {{"kind", "RAW"}, {"revision", 5}, {"order_version", 2}});
  }

  EditorHost& host() { return *harness.host; }
  EditorHostState& state() { return harness.state(); }

  // The predicate reads `current` anew whenever the host calls it, so a test can make the caller
  // go away in the middle of a preparation by clearing the flag.
  std::shared_ptr<HandoffOutcome<SummaryInputReceipt>> prepare(const std::string& operation) {
    return startHandoffForTesting(
        harness, scope, host().prepareSummaryInput(operation, [this] { return current; }));
  }
  // The pending input query, if any.
  std::optional<std::size_t> query() const { return harness.callWith(kSummaryInput); }
  // Dereferences the lookup without a check, so assert `query()` first. The reference points into
  // the view's list of pending calls and should be read before the call is answered.
  const json& queryRequest() const {
    return harness.view()->pendingPageCalls()[*query()].call.arguments.at("request");
  }
  // Running the executor until idle lets the preparation react to the answer before this returns.
  // It does not move the clock, so the 50 ms pause before a next query stays pending.
  void answer(const json& value) {
    harness.view()->answerPageCallForTesting(*query(), value);
    harness.executor.runUntilIdle();
  }

  EditorHostHarnessForTesting harness;
  // Declared after the harness because it is built on the harness's executor; members are
  // destroyed in reverse order, so the tasks end before the executor does.
  TaskScope scope{harness.executor};
  bool current = true;
};

TEST_F(SummaryHandoff, RefusesToPrepareAnEditorItCannotAsk) {
  struct Case {
    const char* name;
    std::function<void(EditorHostState&)> setup;
  };
  // Each entry breaks one condition of a session that could otherwise be asked. The two entries
  // about the kind both leave `EditorSummarySession::kind` unset, one through a missing key and
  // one through a number.
  const std::vector<Case> cases = {
      {"no binding", [](EditorHostState& s) { s.binding.reset(); }},
      {"no note", [](EditorHostState& s) { s.note.reset(); }},
      {"no note kind", [](EditorHostState& s) { s.note->erase("kind"); }},
      {"note kind not a string", [](EditorHostState& s) { (*s.note)["kind"] = 1; }},
      {"read-only", [](EditorHostState& s) { s.readOnly = true; }},
      {"input inhibited", [](EditorHostState& s) { s.modalInputInhibited = true; }},
      {"another preparation", [](EditorHostState& s) { s.summary.preparation = "op-0"; }},
  };
  for (const Case& c : cases) {
    // A harness of its own per case keeps one broken condition from hiding the next.
    EditorHostHarnessForTesting fresh;
    fresh.make();
    openHandoffSessionForTesting(fresh, {{"kind", "RAW"}, {"revision", 5}, {"order_version", 2}});
    c.setup(fresh.state());
    TaskScope freshScope(fresh.executor);
    auto outcome = startHandoffForTesting(
        fresh, freshScope, fresh.host->prepareSummaryInput("op-1", [] { return true; }));
    ASSERT_TRUE(outcome->done) << c.name;
    EXPECT_EQ(outcome->failure<SummaryInputFailure>(), SummaryInputFailure(Kind::blocked))
        << c.name;
    // The refusal has to come before any page call, since a page that was asked might already have
    // reacted to the request.
    EXPECT_TRUE(fresh.view()->pendingPageCalls().empty()) << c.name;
  }
}

// The local revision is null in the first query because the page has not reported one yet. Queries
// after an answer carry the reported number.
TEST_F(SummaryHandoff, FirstQueryCarriesTheBindingAndNoLocalRevision) {
  auto outcome = prepare("op-1");
  ASSERT_TRUE(query());
  const Binding& binding = *host().binding();
  EXPECT_EQ(queryRequest(), json({{"operation", "op-1"},
                                  {"session_id", binding.sessionID()},
                                  {"document_handle", binding.handle()},
                                  {"nonce", binding.nonce()},
                                  {"mode", "PREPARE"},
                                  {"local_revision", nullptr}}));
  // The slot is taken as soon as the query goes out, which is what shuts out a second preparation
  // while the first waits.
  EXPECT_EQ(state().summary.preparation, "op-1");
  EXPECT_FALSE(outcome->done);
}

TEST_F(SummaryHandoff, EachUnsettledAnswerEndsThePreparationAtOnce) {
  struct Case {
    const char* name;
    std::function<void(FakeWebView&, std::size_t)> answer;
    Kind expected;
  };
  // Turns a fixed reply into an action on the view, so that ordinary replies and the script error
  // below fit the same table.
  auto with = [](json value) {
    return [value](FakeWebView& view, std::size_t index) {
      view.answerPageCallForTesting(index, value);
    };
  };
  // The reply's shape is checked strictly: a READY with one key too many, or with the number 1
  // where a boolean belongs, ends as blocked although its revisions match the bound note.
  json extraKey = inputReply("READY", 0);
  extraKey["x"] = 1;
  json numericFlag = inputReply("READY", 0);
  numericFlag["meaningful_text"] = 1;
  const std::vector<Case> cases = {
      {"composing", with(inputReply("COMPOSING", 0)), Kind::composing},
      {"blocked", with(inputReply("BLOCKED", 0)), Kind::blocked},
      {"stale", with(inputReply("STALE", 0)), Kind::changed},
      {"page without the function", with(nullptr), Kind::blocked},
      {"a key more", with(extraKey), Kind::blocked},
      {"meaningful_text as 1", with(numericFlag), Kind::blocked},
      {"negative revision", with(inputReply("READY", 0, -1)), Kind::blocked},
      {"unknown state", with(inputReply("DONE", 0)), Kind::blocked},
      {"script error",
       [](FakeWebView& view, std::size_t index) { view.failPageCallForTesting(index, "boom"); },
       Kind::blocked},
  };
  // All cases share one session and one operation name. That works because a failed preparation
  // frees its slot; if it did not, the next round would be refused and never reach its query.
  for (const Case& c : cases) {
    auto outcome = prepare("op-1");
    ASSERT_TRUE(query()) << c.name;
    c.answer(*harness.view(), *query());
    harness.executor.runUntilIdle();
    ASSERT_TRUE(outcome->done) << c.name;
    EXPECT_EQ(outcome->failure<SummaryInputFailure>(), SummaryInputFailure(c.expected)) << c.name;
    EXPECT_FALSE(state().summary.preparation) << c.name;
    // No query may be left over, so a failed preparation has not gone on polling behind the
    // outcome.
    EXPECT_FALSE(query()) << c.name;
  }
}

// The page holds its input a moment while a save's result is delivered to
// it: that is the end of the save being waited for, not a refusal. Any other
// hold (the latest note offered after a failed save) still refuses at once.
TEST_F(SummaryHandoff, ASaveDeliveredWhileWaitingIsWaitedFor) {
  for (const char* purpose : {"DELIVERY", "LATEST"}) {
    SCOPED_TRACE(purpose);
    // The hold is in place before the preparation starts, so it alone does not refuse the start;
    // it decides how the BLOCKED answer is read.
    state().recoveryHold = NoteEditorHost::RecoveryHold{
        std::make_shared<const json>(json{{"purpose", purpose}}), false};
    auto outcome = prepare(std::string("op-") + purpose);
    answer(inputReply("BLOCKED", 0));
    if (std::string(purpose) == "LATEST") {
      ASSERT_TRUE(outcome->done);
      EXPECT_EQ(outcome->failure<SummaryInputFailure>(), SummaryInputFailure(Kind::blocked));
      continue;
    }
    EXPECT_FALSE(outcome->done) << "refused while the save was delivered";
    // With the hold gone the wait goes on as usual: 50 ms later a new query is out, and its READY
    // gives a receipt. That also frees the slot for the next round.
    state().recoveryHold.reset();
    harness.executor.advance(50ms);
    answer(inputReply("READY", 0));
    ASSERT_TRUE(outcome->done);
    EXPECT_TRUE(outcome->value.has_value());
  }
}

TEST_F(SummaryHandoff, WaitsFiftyMillisecondsBetweenQueriesAndNeedsAnUnmovedPage) {
  auto outcome = prepare("op-1");
  answer(inputReply("WAIT", 0));
  EXPECT_FALSE(query());
  // 49 ms and then 1 ms bracket the pause exactly: nothing is asked before 50 ms, and the second
  // query is out at 50 ms.
  harness.executor.advance(49ms);
  EXPECT_FALSE(query());
  harness.executor.advance(1ms);
  ASSERT_TRUE(query());
  // The first answer reported local revision 0, and the second query hands that number back to the
  // page.
  EXPECT_EQ(queryRequest().at("local_revision"), 0);

  // READY for other note revisions than the bound note's: keep asking.
  answer(inputReply("READY", 0, 4, 2));
  harness.executor.advance(50ms);
  ASSERT_TRUE(query());
  answer(inputReply("READY", 0, 5, 3));
  harness.executor.advance(50ms);
  ASSERT_TRUE(query());
  EXPECT_FALSE(outcome->done);

  // The page moved between two answers: even READY is refused.
  answer(inputReply("READY", 1));
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->failure<SummaryInputFailure>(), SummaryInputFailure(Kind::changed));
  EXPECT_FALSE(state().summary.preparation);
}

// Queries go out at 0 ms, 50 ms and so on, the 300th at 14,950 ms. The pause after it ends at
// 15,000 ms, where the preparation gives up instead of asking a 301st time.
TEST_F(SummaryHandoff, GivesUpAfterFifteenSecondsOfWaiting) {
  const Nanoseconds start = harness.executor.clock().now(ClockKind::continuous);
  auto outcome = prepare("op-1");
  int queries = 0;
  // The bound of 1000 ends the loop if the preparation never does, so a broken limit fails the
  // assertion below instead of hanging the test.
  while (!outcome->done && queries < 1000) {
    ASSERT_TRUE(query());
    answer(inputReply("WAIT", 0));
    ++queries;
    if (!outcome->done) harness.executor.advance(50ms);
  }
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->failure<SummaryInputFailure>(), SummaryInputFailure(Kind::timedOut));
  EXPECT_EQ(harness.executor.clock().now(ClockKind::continuous) - start, 15s);
  EXPECT_EQ(queries, 300);
  EXPECT_FALSE(state().summary.preparation);
}

// One query has its own limit of one second, apart from the 15 seconds for the whole wait.
// Reaching it is reported as blocked, not as timed out.
TEST_F(SummaryHandoff, AnUnansweredQueryBlocksAfterOneSecond) {
  auto outcome = prepare("op-1");
  harness.executor.advance(999ms);
  EXPECT_FALSE(outcome->done);
  harness.executor.advance(1ms);
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->failure<SummaryInputFailure>(), SummaryInputFailure(Kind::blocked));
}

// The refused preparation must not clear the slot on its way out, because the slot belongs to the
// first. The first then still receives its answer and frees the slot itself.
TEST_F(SummaryHandoff, ASecondPreparationIsRefusedAndLeavesTheFirstRunning) {
  auto first = prepare("op-1");
  auto second = prepare("op-2");
  ASSERT_TRUE(second->done);
  EXPECT_EQ(second->failure<SummaryInputFailure>(), SummaryInputFailure(Kind::blocked));
  EXPECT_EQ(state().summary.preparation, "op-1");
  EXPECT_FALSE(first->done);
  answer(inputReply("COMPOSING", 0));
  EXPECT_EQ(first->failure<SummaryInputFailure>(), SummaryInputFailure(Kind::composing));
  EXPECT_FALSE(state().summary.preparation);
}

TEST_F(SummaryHandoff, ChangesWhileWaitingEndThePreparation) {
  struct Case {
    const char* name;
    // Applied after the first WAIT answer (during the pause), or while the
    // second query is out.
    bool duringPause;
    std::function<void(SummaryHandoff&, HandoffOutcome<SummaryInputReceipt>&)> change;
    Kind expected;
  };
  // The same change can end in different ways. Stopping the editor is reported as changed when
  // noticed after the pause, but as blocked while a query is out, because the page's answer then
  // no longer counts.
  const std::vector<Case> cases = {
      {"caller no longer current", true, [](SummaryHandoff& t, auto&) { t.current = false; },
       Kind::changed},
      {"task cancelled", true, [](SummaryHandoff&, auto& outcome) { outcome.handle.cancel(); },
       Kind::changed},
      {"editor stopped", true, [](SummaryHandoff& t, auto&) { t.state().stopped = true; },
       Kind::changed},
      {"preparation slot taken over", true,
       [](SummaryHandoff& t, auto&) { t.state().summary.preparation = "op-9"; }, Kind::changed},
      // A new session makes the answer of the old one unusable.
      {"rebound while asking", false,
       [](SummaryHandoff& t, auto&) { t.state().binding = Binding(); }, Kind::blocked},
      {"stopped while asking", false, [](SummaryHandoff& t, auto&) { t.state().stopped = true; },
       Kind::blocked},
      {"caller gone while asking", false, [](SummaryHandoff& t, auto&) { t.current = false; },
       Kind::changed},
      {"task cancelled while asking", false,
       [](SummaryHandoff&, auto& outcome) { outcome.handle.cancel(); }, Kind::changed},
  };
  for (const Case& c : cases) {
    EditorHostHarnessForTesting& h = harness;
    // The old host is destroyed before a new one is made, and `current` is set back, since earlier
    // cases stop the editor, rebind it or clear the flag.
    h.host.reset();
    h.make();
    openHandoffSessionForTesting(h, {{"kind", "RAW"}, {"revision", 5}, {"order_version", 2}});
    current = true;
    auto outcome = prepare("op-1");
    answer(inputReply("WAIT", 0));
    if (c.duringPause) {
      c.change(*this, *outcome);
      harness.executor.advance(50ms);
    } else {
      harness.executor.advance(50ms);
      ASSERT_TRUE(query()) << c.name;
      // The change comes before a READY that would otherwise complete the preparation, so the case
      // shows that the change wins over a good answer.
      c.change(*this, *outcome);
      answer(inputReply("READY", 0));
    }
    ASSERT_TRUE(outcome->done) << c.name;
    EXPECT_EQ(outcome->failure<SummaryInputFailure>(), SummaryInputFailure(c.expected)) << c.name;
    // The slot is freed unless a newer preparation holds it.
    EXPECT_NE(state().summary.preparation, "op-1") << c.name;
  }
}

TEST_F(SummaryHandoff, ReadyForTheBoundNoteGivesTheReceipt) {
  // Typed and saved up to local revision 3.
  state().draftState.observe(3);
  state().draftState.committed(3);
  state().historyState.accept(3, true, false, std::nullopt, 3);
  auto outcome = prepare("op-1");
  answer(inputReply("READY", 3));
  ASSERT_TRUE(outcome->done);
  ASSERT_TRUE(outcome->value) << (outcome->error ? "failed" : "");
  const SummaryInputReceipt receipt = *outcome->value;
  EXPECT_EQ(receipt,
            (SummaryInputReceipt{"op-1", host().binding()->sessionID(), "RAW", 5, 2, 3, true}));
  // The preparation slot is free again although the receipt is still good. A receipt reserves
  // nothing; whether it is owned is judged against the present state on each question.
  EXPECT_FALSE(state().summary.preparation);
  EXPECT_TRUE(host().ownsSummaryInput(receipt));

  struct Case {
    const char* name;
    std::function<void(EditorHostState&)> move;
  };
  // The first three move a number the receipt carries: local revision 3 to 4, revision 5 to 6,
  // order version 2 to 3. A save in flight and a pending chat undo change no such number but void
  // the receipt all the same.
  const std::vector<Case> cases = {
      {"typed", [](EditorHostState& s) { s.draftState.observe(4); }},
      {"saved", [](EditorHostState& s) { (*s.note)["revision"] = 6; }},
      {"order changed", [](EditorHostState& s) { (*s.note)["order_version"] = 3; }},
      {"save in flight", [](EditorHostState& s) { s.saveBusy = true; }},
      {"chat undo pending", [](EditorHostState& s) { s.pendingChatUndo = "u"; }},
      {"stopped", [](EditorHostState& s) { s.stopped = true; }},
      {"rebound", [](EditorHostState& s) { s.binding = Binding(); }},
  };
  for (const Case& c : cases) {
    EditorHostHarnessForTesting fresh;
    fresh.make();
    openHandoffSessionForTesting(fresh, {{"kind", "RAW"}, {"revision", 5}, {"order_version", 2}});
    fresh.state().draftState.observe(3);
    fresh.state().draftState.committed(3);
    SummaryInputReceipt held = receipt;
    // The fresh host has its own session id, so the copied receipt is pointed at it. Otherwise it
    // would be disowned for its session before the case's change is made.
    held.session = fresh.host->binding()->sessionID();
    // Owned before the change, so the loss afterwards is due to the change alone.
    ASSERT_TRUE(fresh.host->ownsSummaryInput(held)) << c.name;
    c.move(fresh.state());
    EXPECT_FALSE(fresh.host->ownsSummaryInput(held)) << c.name;
  }
}

TEST_F(SummaryHandoff, ReadyIsNotTakenWhileTheEditorCannotGiveUpItsDocument) {
  struct Case {
    const char* name;
    std::function<void(EditorHostState&)> block;
  };
  // These conditions can pass by themselves, so a READY answer is followed by more polling rather
  // than a failure. An empty object is enough for the held server copy, since its presence is what
  // counts.
  const std::vector<Case> cases = {
      {"held server copy", [](EditorHostState& s) { s.pendingRemote = json::object(); }},
      {"history not reported", [](EditorHostState& s) { s.historyState.reset(); }},
      {"undo pending",
       [](EditorHostState& s) {
         // The history first reports local revision 0, then an undo is begun under the id "r-1"
         // and left unanswered, which keeps a request pending.
         s.historyState.accept(0, true, false, std::nullopt, 0);
         s.historyState.begin(EditorHistoryAction::undo, 0, "r-1");
       }},
      {"settings cover the editor", [](EditorHostState& s) { s.settingsObscured = true; }},
      {"composition", [](EditorHostState& s) { s.composition = "c"; }},
  };
  for (const Case& c : cases) {
    harness.host.reset();
    harness.make();
    openHandoffSessionForTesting(harness, {{"kind", "RAW"}, {"revision", 5}, {"order_version", 2}});
    c.block(state());
    auto outcome = prepare("op-1");
    answer(inputReply("READY", 0));
    harness.executor.advance(50ms);
    EXPECT_FALSE(outcome->done) << c.name;
    EXPECT_TRUE(query()) << c.name;
    // The preparation would go on polling, so it is cancelled and allowed to finish before the
    // next case replaces the host.
    outcome->handle.cancel();
    harness.executor.runUntilIdle();
  }
}

TEST_F(SummaryHandoff, ReleasingTheSlotAppliesHeldServerCopies) {
  // The slot is written directly, without an admission, because the test is about the release
  // alone.
  state().summary.operation = "op-1";
  state().pendingRemote = {{"kind", "RAW"}, {"revision", 6}, {"order_version", 2}};
  // A release under another operation's name returns false, keeps the slot and sends nothing, so a
  // late caller cannot free a slot that is not its own.
  EXPECT_FALSE(host().releaseSummaryOperation("op-2"));
  EXPECT_EQ(host().summaryOperation(), "op-1");
  EXPECT_TRUE(harness.sent("SNAPSHOT_BEGIN").empty());
  EXPECT_TRUE(host().releaseSummaryOperation("op-1"));
  EXPECT_FALSE(host().summaryOperation());
  // The held copy at revision 6 goes out during the release itself, as one snapshot with the
  // reason "REMOTE".
  const std::vector<json> begins = harness.sent("SNAPSHOT_BEGIN");
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].at("payload").at("reason"), "REMOTE");
}

// The modality attached to the current web view, its page loaded; with
// `confirm`, the page's hook confirms the state it is sent.
WKDocumentModality& attachModality(EditorHostHarnessForTesting& harness, bool confirm) {
  EditorHostState& state = harness.state();
  // A modality that exists is kept and attached to the new view, so a hold taken on an earlier
  // page carries over when a test opens a second session.
  if (!state.documentModality)
    state.documentModality = std::make_unique<WKDocumentModality>(harness.executor, 3.0);
  // The view has to be attached before its page is reported ready, and the hook call that
  // `confirm` answers is looked up after both.
  state.documentModality->attach(state.web, state.summary.operation);
  state.documentModality->documentReady();
  if (confirm) harness.view()->answerPageCallForTesting(*harness.callWith(kModalityHook), true);
  harness.executor.runUntilIdle();
  return *state.documentModality;
}

TEST_F(SummaryHandoff, ReplacementWaitEndsOnceTheNewSessionShowsItsNote) {
  // The summary holds the page of the old session.
  WKDocumentModality& modality = attachModality(harness, true);
  // The modality takes the hold on the old page and the slot is set by hand, giving the state a
  // summary is in when the rewritten note arrives.
  modality.acquireEditor({{"operation", "op-1"}}, nullptr);
  harness.view()->answerPageCallForTesting(*harness.callWith(kAcquireSummary), true);
  harness.executor.runUntilIdle();
  state().summary.operation = "op-1";
  const std::string previous = host().binding()->sessionID();

  // Still on the old session: nothing to wait for.
  auto early = startHandoffForTesting(
      harness, scope, host().awaitSummaryReplacement("op-1", previous, [] { return true; }));
  ASSERT_TRUE(early->done);
  EXPECT_EQ(early->value, false);

  // The rewritten note is bound in a new session and loads.
  openHandoffSessionForTesting(harness,
                               {{"kind", "ENHANCED"}, {"revision", 6}, {"order_version", 2}});
  // The helper opens a session that already shows its note. Clearing `applied` puts it back to the
  // point where the page is still loading.
  state().applied = false;
  attachModality(harness, false);
  auto outcome = startHandoffForTesting(
      harness, scope, host().awaitSummaryReplacement("op-1", previous, [] { return true; }));
  harness.executor.advance(100ms);
  EXPECT_FALSE(outcome->done);
  state().applied = true;
  // The two conditions are met one at a time, with 10 ms after each for the wait to look again.
  // That shows neither is enough alone: the note must be applied and the page must have confirmed
  // the modality.
  harness.executor.advance(10ms);
  // Applied, but the new page has not confirmed the modality yet.
  EXPECT_FALSE(outcome->done);
  harness.view()->answerPageCallForTesting(*harness.callWith(kModalityHook), true);
  harness.executor.advance(10ms);
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->value, true);
}

TEST_F(SummaryHandoff, ReplacementWaitGivesUpAtTheStartUpLimitOrOnAnyChange) {
  const std::string previous = host().binding()->sessionID();
  struct Case {
    const char* name;
    std::function<void(SummaryHandoff&)> change;  // none: wait out the limit
  };
  const std::vector<Case> cases = {
      {"start-up limit", nullptr},
      {"rebound again", [](SummaryHandoff& t) { t.state().binding = Binding(); }},
      {"released", [](SummaryHandoff& t) { t.state().summary.operation.reset(); }},
      {"stopped", [](SummaryHandoff& t) { t.state().stopped = true; }},
      {"caller gone", [](SummaryHandoff& t) { t.current = false; }},
  };
  for (const Case& c : cases) {
    // The cases share one host, so each round opens a new session, whose id differs from
    // `previous`, and sets back the slot, `applied` and `current` that the round before may have
    // changed.
    openHandoffSessionForTesting(harness,
                                 {{"kind", "ENHANCED"}, {"revision", 6}, {"order_version", 2}});
    state().applied = false;
    state().summary.operation = "op-1";
    current = true;
    const Nanoseconds start = harness.executor.clock().now(ClockKind::continuous);
    auto outcome = startHandoffForTesting(
        harness, scope,
        host().awaitSummaryReplacement("op-1", previous, [this] { return current; }));
    // The wait is seen pending after 30 ms first, so the false result further down comes from the
    // change and not from a refusal at the start.
    harness.executor.advance(30ms);
    ASSERT_FALSE(outcome->done) << c.name;
    if (c.change) {
      c.change(*this);
      harness.executor.advance(10ms);
    } else {
      harness.executor.runUntil([&] { return outcome->done; });
      // 15 seconds is the default of `initializationTimeout`. The start was taken before the 30 ms
      // above, so those count towards the limit.
      EXPECT_EQ(harness.executor.clock().now(ClockKind::continuous) - start, 15s) << c.name;
    }
    ASSERT_TRUE(outcome->done) << c.name;
    EXPECT_EQ(outcome->value, false) << c.name;
  }
}

// A clean, applied session whose page modality is attached and idle.
class SummaryAdmissionTest : public SummaryHandoff {
 public:
  // The outcome of an acquisition that ended without an admission.
  const std::optional<std::optional<SummaryAdmission>> refused{std::in_place};

  // Runs after the base constructor has opened the session, which the modality needs because it
  // attaches to that session's web view.
  SummaryAdmissionTest() { attachModality(harness, true); }

  // The outcome has two layers of optional: the outer one is set when the task returned, the inner
  // one when it was admitted. `refused` is therefore a returned empty admission, which differs
  // from a task that is still running or has failed.
  std::shared_ptr<HandoffOutcome<std::optional<SummaryAdmission>>> acquire(
      const std::string& operation) {
    return startHandoffForTesting(harness, scope, host().acquireSummary(operation));
  }
  WKDocumentModality& modality() { return *state().documentModality; }
};

TEST_F(SummaryAdmissionTest, GrantsTheSlotOnceThePageHandsItsDocumentOver) {
  auto outcome = acquire("op-1");
  const std::optional<std::size_t> index = harness.callWith(kAcquireSummary);
  ASSERT_TRUE(index);
  const Binding& binding = *host().binding();
  EXPECT_EQ(harness.view()->pendingPageCalls()[*index].call.arguments.at("request"),
            json({{"operation", "op-1"},
                  {"session_id", binding.sessionID()},
                  {"document_handle", binding.handle()},
                  {"nonce", binding.nonce()},
                  {"revision", 5},
                  {"order_version", 2},
                  {"local_revision", 0}}));
  // Asking the page does not yet take the slot; it is set after the page agrees.
  EXPECT_FALSE(state().summary.operation);
  harness.view()->answerPageCallForTesting(*index, true);
  harness.executor.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  ASSERT_TRUE(outcome->value && *outcome->value);
  const SummaryAdmission admission = **outcome->value;
  // The admission records the note's revision 5 and local revision 0, so a later change to either
  // can be noticed.
  EXPECT_EQ(admission, (SummaryAdmission{"op-1", binding.sessionID(), 5, 0}));
  EXPECT_EQ(state().summary.operation, "op-1");
  EXPECT_TRUE(state().modalInputInhibited);
  EXPECT_TRUE(host().ownsSummary(admission));
  // While held, no other operation and no preparation gets the editor.
  EXPECT_FALSE(host().canPrepareSummaryInput());
  // The second acquisition is refused without a page call, so the page holding the document for
  // "op-1" is not disturbed.
  auto second = acquire("op-2");
  ASSERT_TRUE(second->done);
  EXPECT_EQ(second->value, refused);
  EXPECT_FALSE(harness.callWith(kAcquireSummary));
}

// The application recomputes every document's modality on each
// publication; one that comes while the page is asked for the slot, or
// while the slot is held, leaves both alone.
TEST_F(SummaryAdmissionTest, ARecomputedModalityNeitherDisplacesNorLiftsTheHold) {
  auto outcome = acquire("op-1");
  const std::optional<std::size_t> asked = harness.callWith(kAcquireSummary);
  ASSERT_TRUE(asked);
  // Starts as true so that the false checked below can only have come from the callback.
  bool recomputed = true;
  host().setModalInputInhibited(false, false, [&](bool confirmed) { recomputed = confirmed; });
  EXPECT_FALSE(recomputed) << "the document is not made live meanwhile";
  harness.view()->answerPageCallForTesting(*asked, true);
  harness.executor.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  ASSERT_TRUE(outcome->value && *outcome->value);
  const SummaryAdmission admission = **outcome->value;
  // The same request to lift the inhibition now meets a held slot. It must leave both the
  // admission and the wanted modality as they are.
  host().setModalInputInhibited(false, false, nullptr);
  harness.executor.runUntilIdle();
  EXPECT_TRUE(host().ownsSummary(admission));
  EXPECT_TRUE(modality().desired());
  // Released, the next recomputation lifts it.
  ASSERT_TRUE(host().releaseSummaryOperation("op-1"));
  host().setModalInputInhibited(false, false, nullptr);
  EXPECT_FALSE(modality().desired());
}

TEST_F(SummaryAdmissionTest, TheAdmissionIsLostAsSoonAsAnythingMoves) {
  struct Case {
    const char* name;
    std::function<void(SummaryAdmissionTest&)> move;
  };
  // Besides the numbers in the admission, the list covers what the hold rests on: the slot, the
  // inhibited input, the modality and a session with no server copy waiting. Losing one of them is
  // enough.
  const std::vector<Case> cases = {
      {"typed", [](SummaryAdmissionTest& t) { t.state().draftState.observe(1); }},
      {"note saved", [](SummaryAdmissionTest& t) { (*t.state().note)["revision"] = 6; }},
      {"slot released", [](SummaryAdmissionTest& t) { t.state().summary.operation.reset(); }},
      {"input no longer inhibited",
       [](SummaryAdmissionTest& t) { t.state().modalInputInhibited = false; }},
      {"modality released",
       [](SummaryAdmissionTest& t) { t.modality().set(false, true, nullptr); }},
      {"rebound", [](SummaryAdmissionTest& t) { t.state().binding = Binding(); }},
      {"server copy held",
       [](SummaryAdmissionTest& t) { t.state().pendingRemote = json::object(); }},
  };
  for (const Case& c : cases) {
    harness.host.reset();
    harness.make();
    openHandoffSessionForTesting(harness, {{"kind", "RAW"}, {"revision", 5}, {"order_version", 2}});
    attachModality(harness, true);
    auto outcome = acquire("op-1");
    harness.view()->answerPageCallForTesting(*harness.callWith(kAcquireSummary), true);
    harness.executor.runUntilIdle();
    ASSERT_TRUE(outcome->value && *outcome->value) << c.name;
    ASSERT_TRUE(host().ownsSummary(**outcome->value)) << c.name;
    c.move(*this);
    // Asked straight after the change, with no executor run in between, because ownership is
    // worked out on each call rather than updated by a task.
    EXPECT_FALSE(host().ownsSummary(**outcome->value)) << c.name;
  }
}

TEST_F(SummaryAdmissionTest, RefusesWithoutAskingAnEditorThatIsNotReady) {
  struct Case {
    const char* name;
    std::function<void(EditorHostState&)> setup;
  };
  const std::vector<Case> cases = {
      {"another operation holds the slot",
       [](EditorHostState& s) { s.summary.operation = "op-0"; }},
      {"input inhibited", [](EditorHostState& s) { s.modalInputInhibited = true; }},
      {"unsaved draft", [](EditorHostState& s) { s.draftState.observe(1); }},
      {"outstanding snapshot",
       [](EditorHostState& s) {
         // The snapshot carries the same revision 5 and order version 2 as the bound note. It
         // still blocks, because a transfer under way counts, not what it brings.
         s.outstandingSnapshot =
             EditorHostState::OutstandingSnapshot{"t", 5, 2, "REMOTE", std::nullopt, std::nullopt};
       }},
      {"read-only", [](EditorHostState& s) { s.readOnly = true; }},
      {"note without order version", [](EditorHostState& s) { s.note->erase("order_version"); }},
  };
  for (const Case& c : cases) {
    harness.host.reset();
    harness.make();
    openHandoffSessionForTesting(harness, {{"kind", "RAW"}, {"revision", 5}, {"order_version", 2}});
    attachModality(harness, true);
    // The condition is broken after the modality is attached and confirmed. Set earlier, a slot
    // held by "op-0" would already have been passed to the modality.
    c.setup(state());
    auto outcome = acquire("op-1");
    ASSERT_TRUE(outcome->done) << c.name;
    EXPECT_EQ(outcome->value, refused) << c.name;
    // A refusal must leave no trace: the page is not asked and the modality is not moved towards
    // inhibiting input.
    EXPECT_FALSE(harness.callWith(kAcquireSummary)) << c.name;
    EXPECT_FALSE(modality().desired()) << c.name;
  }
}

// The editor moves between the question and the page's consent, so the state has to be checked
// again after the answer. By then the page has given its document up, and a plain refusal would
// leave it held.
TEST_F(SummaryAdmissionTest, AGrantForAMovedEditorIsGivenBack) {
  auto outcome = acquire("op-1");
  state().draftState.observe(1);
  harness.view()->answerPageCallForTesting(*harness.callWith(kAcquireSummary), true);
  harness.executor.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->value, refused);
  EXPECT_FALSE(state().summary.operation);
  EXPECT_FALSE(state().modalInputInhibited);
  // The page is asked to be live again.
  EXPECT_FALSE(modality().desired());
  // A pending hook call shows that the page itself is told, beyond the host's own flags being put
  // back.
  EXPECT_TRUE(harness.callWith(kModalityHook));
}

// When the page says no, the result looks like a refusal by the host: an empty admission, a free
// slot and input that is not inhibited, so a later attempt can start afresh.
TEST_F(SummaryAdmissionTest, APageThatRefusesLeavesTheSlotFree) {
  auto outcome = acquire("op-1");
  harness.view()->answerPageCallForTesting(*harness.callWith(kAcquireSummary), false);
  harness.executor.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->value, refused);
  EXPECT_FALSE(state().summary.operation);
  EXPECT_FALSE(state().modalInputInhibited);
}

}  // namespace
}  // namespace norvale
