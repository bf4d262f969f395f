/*
 * Drives the host's rewrite editor against a fake web view and checks both the calls the page
 * receives and what the host's state holds afterwards. The fixture opens a session at known
 * revisions; a test then starts a request, finds the pending page call by function name, answers
 * or fails it, and runs the executor so that waiting tasks resume. Table cases start from a valid
 * request or answer and change one thing, and they share one fixture, so state left by a case has
 * to be restored or overwritten before the next. The tests go through reviews, status, target,
 * release, undo, abandoning and the attention callback, and end with an editor that outlives its
 * host.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostHandoffForTesting.h"
#include "features/notes/editor/host/EditorHostHarnessForTesting.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "features/notes/rewrite/FakeNoteRewriteCoordinator.h"
#include "features/notes/rewrite/NoteRewriteUndoTarget.h"
#include "features/notes/rewrite/RewriteEditor.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The page functions are recognised by these names in the list of pending calls, so they must
// match what the host calls exactly.
constexpr char kRewriteShowCall[] = "norvaleShowRewriteReview";
constexpr char kRewriteFocusCall[] = "norvaleFocusRewriteReview";
constexpr char kRewriteHideCall[] = "norvaleHideRewriteReview";
// The operation and the token differ, so a case can make a mismatch by putting one where the other
// belongs. The token's value also serves as a candidate id and a block id below.
constexpr char kRewriteOperation[] = "00000000-0000-4000-8000-0000000000aa";
constexpr char kRewriteToken[] = "00000000-0000-4000-8000-0000000000bb";

// A session ready for a rewrite: loaded, applied, the draft clean at
// revision 4, the note at revision 3 and order 2. Reached through the
// host's rewrite editor, as the rewrite binding reaches it.
class EditorHostRewrite : public ::testing::Test {
 public:
  // The order matters: the session must be open before its state is adjusted, and observing
  // revision 4 before committing 4 leaves the draft with nothing unsaved. The editor is taken
  // last, from the host that make() created.
  EditorHostRewrite() {
    harness.make();
    openHandoffSessionForTesting(harness, {{"kind", "RAW"}, {"revision", 3}, {"order_version", 2}});
    EditorHostState& s = harness.state();
    s.draftState.observe(4);
    s.draftState.committed(4);
    s.historyState.accept(4, false, false, std::nullopt, 4);
    s.presentationRequestedVisible = true;
    editor = host().rewriteEditor();
  }

  EditorHost& host() { return *harness.host; }
  FakeWebView& view() { return *harness.view(); }

  // Matches the fixture's revisions and the current binding, so it is accepted as it stands. It
  // has the shape of the page's target answer too, and the target tests use it as that reply. It
  // dereferences the host and its binding, so it can be called only while both exist.
  json witness() {
    const Binding& b = *host().binding();
    return {{"local_revision", 4},
            {"selection_revision", 1},
            {"revision", 3},
            {"order_version", 2},
            {"target", {{"mode", "WHOLE_NOTE"}}},
            {"session_id", b.sessionID()},
            {"document_handle", b.handle()},
            {"nonce", b.nonce()}};
  }
  // The smallest proposal a review accepts: a proposed note with an empty block list.
  static json candidate() { return {{"id", "c"}, {"proposed_note", {{"blocks", json::array()}}}}; }

  // The answers a review's completion got; `called` counts them.
  struct Answers {
    // An entry without a value is an answer too: the completion ran and carried no decision. An
    // empty vector means it has not run.
    std::vector<std::optional<json>> got;
  };
  // The closure shares ownership of the record, so a completion that runs late still writes to a
  // live object.
  RewriteEditor::ReviewCompletion record(std::shared_ptr<Answers> answers) {
    return [answers](std::optional<json> answer) { answers->got.push_back(std::move(answer)); };
  }

  // The results are positions in the pending list and not lasting ids. Answering a call removes it
  // and shifts those behind it, so look the positions up again after each answer. With several
  // matches, back() is the newest.
  std::vector<std::size_t> callsWith(const std::string& body) {
    std::vector<std::size_t> found;
    const auto& calls = view().pendingPageCalls();
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (calls[i].call.function == body) found.push_back(i);
    return found;
  }

  // Answers the page's input admission, which a rewrite's target asks
  // first, when it is pending.
  void admitInput(const char* state = "READY", std::int64_t local = 4, std::int64_t revision = 3) {
    const auto asked = callsWith("norvaleSummaryInput");
    // A fatal assertion in a helper returns from the helper alone; the calling test goes on, and
    // its own checks have to notice that nothing was admitted.
    ASSERT_FALSE(asked.empty());
    view().answerPageCallForTesting(asked.back(), json{{"state", state},
                                                       {"local_revision", local},
                                                       {"revision", revision},
                                                       {"order_version", 2},
                                                       {"meaningful_text", true}});
    // Lets the waiting task resume. Without this step the target call that follows a READY answer
    // would not be in the pending list yet.
    harness.executor.runUntilIdle();
  }

  // Writes the hold straight into the state, without going through a preparation. Both fields are
  // overwritten, so calling it again also clears a token left by an earlier case. No token means
  // the page has not confirmed the preparation.
  void holdRewrite(std::optional<std::string> token = std::nullopt) {
    EditorHostState& s = harness.state();
    s.rewriteIdentity = json{{"operation_id", kRewriteOperation}, {"local_revision", 4}};
    s.rewritePreparedToken = token;
  }
  // Agrees with holdRewrite() on the operation and on local revision 4. Cases break that agreement
  // one field at a time.
  static json status(const char* state = "APPLIED") {
    return {{"state", state},
            {"operation_id", kRewriteOperation},
            {"prepared_token", nullptr},
            {"local_revision", 4},
            {"composing", false},
            {"ordinary_blocked", false}};
  }

  // The harness comes first because the scope is built from its executor. Members are destroyed in
  // reverse order, so the editor and the scope go before the executor they rely on.
  EditorHostHarnessForTesting harness;
  TaskScope scope{harness.executor};
  std::shared_ptr<RewriteEditor> editor;
};

TEST_F(EditorHostRewrite, AReviewShowsTheProposalAndHandsBackTheDecision) {
  auto answers = std::make_shared<Answers>();
  editor->showRewriteReview(candidate(), witness(), 30000, record(answers));
  const auto shown = callsWith(kRewriteShowCall);
  ASSERT_EQ(shown.size(), 1u);
  const json request = view().pendingPageCalls()[shown[0]].call.arguments.at("review");
  const Binding& b = *host().binding();
  ASSERT_TRUE(harness.state().rewriteReviewID);
  // The request joins three sources: the binding's session, handle and nonce, the witness's
  // revisions under camel-case names, and the proposed note lifted out of the candidate.
  EXPECT_EQ(request, (json{{"id", *harness.state().rewriteReviewID},
                           {"session", b.sessionID()},
                           {"handle", b.handle()},
                           {"nonce", b.nonce()},
                           {"localRevision", 4},
                           {"selectionRevision", 1},
                           {"revision", 3},
                           {"orderVersion", 2},
                           {"remainingMs", 30000},
                           {"proposed", {{"blocks", json::array()}}}}));
  EXPECT_TRUE(answers->got.empty());

  // Focusing names the review on screen.
  editor->focusRewriteReview();
  const auto focused = callsWith(kRewriteFocusCall);
  ASSERT_EQ(focused.size(), 1u);
  EXPECT_EQ(view().pendingPageCalls()[focused[0]].call.arguments,
            (json{{"session", b.sessionID()}, {"id", *harness.state().rewriteReviewID}}));

  // The completion runs as part of answering the call; the executor is not run before the check
  // below.
  view().answerPageCallForTesting(shown[0], json{{"action", "discard"}});
  ASSERT_EQ(answers->got.size(), 1u);
  EXPECT_EQ(answers->got[0], (json{{"action", "discard"}}));
  // The decision ends the review, so its id is cleared without a separate close.
  EXPECT_FALSE(harness.state().rewriteReviewID);

  // With no review on screen there is nothing to focus or close.
  editor->focusRewriteReview();
  editor->closeRewriteReview();
  // The count stays at 1 because the earlier focus call was never answered and is still pending;
  // the second focus added none.
  EXPECT_EQ(callsWith(kRewriteFocusCall).size(), 1u);
  EXPECT_TRUE(callsWith(kRewriteHideCall).empty());
}

TEST_F(EditorHostRewrite, AReviewThatCannotBeShownAnswersNoneLaterWithoutAskingThePage) {
  struct Case {
    const char* name;
    // Changes the proposal, the witness, the time left or the host's state. One change alone must
    // be enough to keep the review from being shown.
    std::function<void(EditorHostRewrite&, json& candidate, json& witness, std::int64_t& ms)> spoil;
  };
  const std::vector<Case> cases = {
      {"no time left", [](auto&, json&, json&, std::int64_t& ms) { ms = 0; }},
      {"typed since the witness",
       [](auto& t, json&, json&, std::int64_t&) { t.harness.state().draftState.observe(5); }},
      {"witness of another document",
       [](auto&, json&, json& w, std::int64_t&) { w["nonce"] = std::string(64, '0'); }},
      {"witness revision missing",
       [](auto&, json&, json& w, std::int64_t&) { w.erase("revision"); }},
      {"no proposed note", [](auto&, json& c, json&, std::int64_t&) { c.erase("proposed_note"); }},
      {"an undo on its way",
       [](auto& t, json&, json&, std::int64_t&) { t.harness.state().pendingChatUndo = "u"; }},
      {"stopped", [](auto& t, json&, json&, std::int64_t&) { t.harness.state().stopped = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorHostRewrite& t = *this;
    json proposal = candidate();
    // Taken before the case spoils anything. In the typing case the witness therefore says local
    // revision 4 while the draft has since observed 5, and the review is refused as out of date.
    json seen = witness();
    std::int64_t ms = 30000;
    c.spoil(t, proposal, seen, ms);
    auto answers = std::make_shared<Answers>();
    const std::size_t before = view().pendingPageCalls().size();
    editor->showRewriteReview(proposal, seen, ms, record(answers));
    // The caller must get its answer after the call has returned, even when the host knows at once
    // that no review can be shown.
    EXPECT_TRUE(answers->got.empty()) << "never inside the call";
    harness.executor.runUntilIdle();
    ASSERT_EQ(answers->got.size(), 1u);
    EXPECT_FALSE(answers->got[0]);
    // An unchanged number of pending calls shows that the refusal was decided in the host, without
    // a round trip to the page.
    EXPECT_EQ(view().pendingPageCalls().size(), before);
    EXPECT_FALSE(harness.state().rewriteReviewID);
    // The cases share one host. A new draft state is needed because one case observed revision 5;
    // observing and committing 4 again brings back the clean draft that the next witness expects.
    harness.state().draftState = EditorDraftState();
    harness.state().draftState.observe(4);
    harness.state().draftState.committed(4);
    harness.state().pendingChatUndo.reset();
    harness.state().stopped = false;
  }
}

TEST_F(EditorHostRewrite, OnlyAPlainSmallDecisionOfTheSameDocumentIsHandedBack) {
  struct Case {
    const char* name;
    std::function<void(FakeWebView&, std::size_t)> answer;
    // False still means the completion runs once; it just gets no decision.
    bool handed;
  };
  // The empty object {"action":""} takes 13 bytes, so 1012 letters make a decision of 1025 bytes
  // and 1011 make one of 1024. The two sit on either side of the limit: 1024 is handed back and
  // 1025 is not.
  const std::string long1025(1025 - std::string(R"({"action":""})").size(), 'x');
  const std::string long1024(1024 - std::string(R"({"action":""})").size(), 'x');
  const std::vector<Case> cases = {
      {"apply with blocks",
       [](FakeWebView& v, std::size_t i) {
         v.answerPageCallForTesting(i, {{"action", "apply"}, {"selected", {"b1"}}});
       },
       true},
      {"1024 bytes",
       [&](FakeWebView& v, std::size_t i) {
         v.answerPageCallForTesting(i, {{"action", long1024}});
       },
       true},
      {"1025 bytes",
       [&](FakeWebView& v, std::size_t i) {
         v.answerPageCallForTesting(i, {{"action", long1025}});
       },
       false},
      {"not an object",
       [](FakeWebView& v, std::size_t i) { v.answerPageCallForTesting(i, json::array({1})); },
       false},
      {"no review function in the page",
       [](FakeWebView& v, std::size_t i) { v.answerPageCallForTesting(i, nullptr); }, false},
      {"the call failed",
       [](FakeWebView& v, std::size_t i) { v.failPageCallForTesting(i, "threw"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answers = std::make_shared<Answers>();
    editor->showRewriteReview(candidate(), witness(), 1000, record(answers));
    const auto shown = callsWith(kRewriteShowCall);
    ASSERT_FALSE(shown.empty());
    // Answering also ends the review on screen, so the next case can show its own without closing
    // this one. The newest show call is the one that belongs to this case.
    c.answer(view(), shown.back());
    ASSERT_EQ(answers->got.size(), 1u);
    EXPECT_EQ(answers->got[0].has_value(), c.handed);
  }

  // An answer that arrives once the host stopped is not a decision.
  auto answers = std::make_shared<Answers>();
  editor->showRewriteReview(candidate(), witness(), 1000, record(answers));
  // The review was shown while the host was running, so this exercises the check made when the
  // answer arrives and not the one made before showing.
  harness.state().stopped = true;
  view().answerPageCallForTesting(callsWith(kRewriteShowCall).back(), json{{"action", "close"}});
  ASSERT_EQ(answers->got.size(), 1u);
  EXPECT_FALSE(answers->got[0]);
}

// A review that is replaced or closed gets no answer at all, unlike one that could not be shown,
// which is answered with no decision. Callers cannot count on the completion running once they
// have moved on.
TEST_F(EditorHostRewrite, ANewReviewOrAClosedOneDropsTheEarlierAnswer) {
  auto first = std::make_shared<Answers>();
  editor->showRewriteReview(candidate(), witness(), 1000, record(first));
  const std::string firstID = *harness.state().rewriteReviewID;
  auto second = std::make_shared<Answers>();
  editor->showRewriteReview(candidate(), witness(), 1000, record(second));
  const auto hidden = callsWith(kRewriteHideCall);
  ASSERT_EQ(hidden.size(), 1u);
  // The hide call names the first review's id, so the page takes down the old review and not the
  // one that replaces it.
  EXPECT_EQ(view().pendingPageCalls()[hidden[0]].call.arguments["id"], firstID);
  EXPECT_NE(*harness.state().rewriteReviewID, firstID);

  const auto shown = callsWith(kRewriteShowCall);
  // Replacing a review does not withdraw its show call. The first stays pending, which is how its
  // late answer can still arrive below.
  ASSERT_EQ(shown.size(), 2u);
  // An answered call leaves the page's list: the second review is first
  // afterwards.
  view().answerPageCallForTesting(shown[0], json{{"action", "discard"}});
  harness.executor.runUntilIdle();
  EXPECT_TRUE(first->got.empty());
  EXPECT_TRUE(harness.state().rewriteReviewID) << "the second review is still up";

  editor->closeRewriteReview();
  // Hide calls are left unanswered here, so they add up: one for the replaced review, a second for
  // this close and a third for the revoke below.
  EXPECT_EQ(callsWith(kRewriteHideCall).size(), 2u);
  // Position 0 is the second review now, because the first show call left the list when it was
  // answered.
  view().answerPageCallForTesting(callsWith(kRewriteShowCall).at(0), json{{"action", "close"}});
  harness.executor.runUntilIdle();
  EXPECT_TRUE(second->got.empty());

  // Revoking the document takes its review down too.
  auto third = std::make_shared<Answers>();
  editor->showRewriteReview(candidate(), witness(), 1000, record(third));
  ASSERT_TRUE(harness.state().rewriteReviewID);
  host().revoke(EditorRevokeReason::navigated);
  EXPECT_FALSE(harness.state().rewriteReviewID);
  EXPECT_EQ(callsWith(kRewriteHideCall).size(), 3u);
}

TEST_F(EditorHostRewrite, StatusAsksThePageAndAcceptsOnlyItsExactShape) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    // An accepted reply is returned exactly as the page gave it; one that is not accepted fails as
    // blocked.
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"applied", [](json&) {}, true},
      {"unconfirmed", [](json& r) { r["state"] = "UNCONFIRMED"; }, true},
      {"absent", [](json& r) { r["state"] = "ABSENT"; }, true},
      {"unknown state", [](json& r) { r["state"] = "DONE"; }, false},
      {"composing as a number", [](json& r) { r["composing"] = 0; }, false},
      {"ordinary blocked missing", [](json& r) { r.erase("ordinary_blocked"); }, false},
      {"extra key", [](json& r) { r["x"] = 1; }, false},
      {"another operation", [](json& r) { r["operation_id"] = kRewriteToken; }, false},
      {"operation null", [](json& r) { r["operation_id"] = nullptr; }, false},
      {"another local revision", [](json& r) { r["local_revision"] = 5; }, false},
      {"the page has no such function", [](json& r) { r = nullptr; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held anew for each case. The reply has to name this operation and local revision 4, so
    // revision 5 or another operation id is turned down even though the shape is right.
    holdRewrite();
    auto outcome = startHandoffForTesting(harness, scope, editor->rewriteStatus());
    const auto asked = callsWith("norvaleNoteRewriteStatus");
    ASSERT_FALSE(asked.empty());
    const auto& call = view().pendingPageCalls()[asked.back()].call;
    // The page is given the held identity and an explicit null for the token, not a request with
    // the key left out.
    EXPECT_EQ(call.arguments["request"],
              (json{{"identity", *harness.state().rewriteIdentity}, {"prepared_token", nullptr}}));
    json reply = status();
    c.change(reply);
    view().answerPageCallForTesting(asked.back(), reply);
    harness.executor.runUntilIdle();
    ASSERT_TRUE(outcome->done);
    if (c.accepted) {
      EXPECT_EQ(outcome->value, reply);
    } else {
      EXPECT_EQ(outcome->failure<SummaryInputFailure>(),
                SummaryInputFailure(SummaryInputFailure::Kind::blocked));
    }
  }
}

// The failure kinds tell the causes apart: blocked when nothing is held, timedOut when the page is
// silent, changed when the call itself fails.
TEST_F(EditorHostRewrite, StatusFailsWithoutARewriteOrAnAnswerAndAdoptsAPreparedToken) {
  // Nothing held: the page is not asked.
  auto none = startHandoffForTesting(harness, scope, editor->rewriteStatus());
  ASSERT_TRUE(none->done);
  EXPECT_EQ(none->failure<SummaryInputFailure>(),
            SummaryInputFailure(SummaryInputFailure::Kind::blocked));
  EXPECT_TRUE(callsWith("norvaleNoteRewriteStatus").empty());

  // No answer within a second; a late one changes nothing.
  holdRewrite();
  auto silent = startHandoffForTesting(harness, scope, editor->rewriteStatus());
  EXPECT_FALSE(silent->done);
  // One millisecond past the one-second limit, so the result does not depend on what happens
  // exactly at the limit.
  harness.executor.advance(1001ms);
  ASSERT_TRUE(silent->done);
  EXPECT_EQ(silent->failure<SummaryInputFailure>(),
            SummaryInputFailure(SummaryInputFailure::Kind::timedOut));
  json prepared = status("PREPARED");
  prepared["prepared_token"] = kRewriteToken;
  // This reply would be valid in time and carries a token. The token staying empty shows that the
  // timed-out request no longer writes to the state.
  view().answerPageCallForTesting(callsWith("norvaleNoteRewriteStatus").back(), prepared);
  EXPECT_FALSE(harness.state().rewritePreparedToken);

  // A failed call is a change of the page.
  auto failed = startHandoffForTesting(harness, scope, editor->rewriteStatus());
  view().failPageCallForTesting(callsWith("norvaleNoteRewriteStatus").back(), "threw");
  harness.executor.runUntilIdle();
  EXPECT_EQ(failed->failure<SummaryInputFailure>(),
            SummaryInputFailure(SummaryInputFailure::Kind::changed));

  // A prepared rewrite's token is taken when none is held.
  auto adopted = startHandoffForTesting(harness, scope, editor->rewriteStatus());
  view().answerPageCallForTesting(callsWith("norvaleNoteRewriteStatus").back(), prepared);
  harness.executor.runUntilIdle();
  ASSERT_TRUE(adopted->value);
  // The same reply that was ignored when late is taken here, so reading the status can change the
  // state as well as report it.
  EXPECT_EQ(harness.state().rewritePreparedToken, kRewriteToken);
}

// The page's target answer as the rewrite takes it: this document, its
// revisions as the host knows them, a valid target; refusals by name.
TEST_F(EditorHostRewrite, TargetTakesOnlyThisDocumentsAnswerAndNamesRefusals) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    // No value means the target is accepted and returned unchanged.
    std::optional<SummaryInputFailure::Kind> failure;
  };
  const std::vector<Case> cases = {
      {"as asked", [](json&) {}, std::nullopt},
      {"composing",
       [](json& r) {
         r = {{"refused", "COMPOSING"}};
       },
       SummaryInputFailure::Kind::composing},
      {"changed",
       [](json& r) {
         r = {{"refused", "CHANGED"}};
       },
       SummaryInputFailure::Kind::changed},
      {"blocked",
       [](json& r) {
         r = {{"refused", "BLOCKED"}};
       },
       SummaryInputFailure::Kind::blocked},
      {"another session", [](json& r) { r["session_id"] = "other"; },
       SummaryInputFailure::Kind::changed},
      {"a newer local revision", [](json& r) { r["local_revision"] = 5; },
       SummaryInputFailure::Kind::changed},
      {"another note revision", [](json& r) { r["revision"] = 4; },
       SummaryInputFailure::Kind::changed},
      {"a range without its focus",
       [](json& r) {
         r["target"] = {{"mode", "RANGE"},
                        {"anchor", {{"block_id", kRewriteToken}, {"offset", 0}}}};
       },
       SummaryInputFailure::Kind::changed},
      {"an extra key", [](json& r) { r["x"] = 1; }, SummaryInputFailure::Kind::changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = startHandoffForTesting(
        harness, scope, editor->rewriteTarget(kRewriteOperation, [] { return true; }));
    // The target is asked for in two steps: first the page's input is admitted, then the target
    // call goes out. Looking for the target call before this step would find none for this case.
    admitInput();
    const auto asked = callsWith("norvaleNoteRewriteTarget");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(
        view().pendingPageCalls()[asked.back()].call.arguments["request"],
        (json{{"session", host().binding()->sessionID()}, {"operation_id", kRewriteOperation}}));
    // Starts from the witness because a valid target answer must repeat the session and the host's
    // own numbers: local revision 4, note revision 3, order 2. Raising the local revision to 5,
    // for example, fails as changed.
    json reply = witness();
    c.change(reply);
    view().answerPageCallForTesting(asked.back(), reply);
    harness.executor.runUntilIdle();
    ASSERT_TRUE(outcome->done);
    if (c.failure)
      EXPECT_EQ(outcome->failure<SummaryInputFailure>(), SummaryInputFailure(*c.failure));
    else
      EXPECT_EQ(outcome->value, reply);
  }

  // A rewrite no longer wanted when the answer comes takes nothing.
  bool wanted = true;
  auto stale = startHandoffForTesting(
      harness, scope, editor->rewriteTarget(kRewriteOperation, [&wanted] { return wanted; }));
  admitInput();
  // Switched off after the input was admitted and before the target arrives, so the failure comes
  // from asking isCurrent again once the page has answered. The reply itself is valid.
  wanted = false;
  view().answerPageCallForTesting(callsWith("norvaleNoteRewriteTarget").back(), witness());
  harness.executor.runUntilIdle();
  EXPECT_EQ(stale->failure<SummaryInputFailure>(),
            SummaryInputFailure(SummaryInputFailure::Kind::changed));

  // A page that cannot give its input is not asked for the target; its
  // refusal is the rewrite's.
  auto composing = startHandoffForTesting(
      harness, scope, editor->rewriteTarget(kRewriteOperation, [] { return true; }));
  // Counted before the input is answered. An equal count afterwards shows that the refusal ended
  // the request at the first step.
  const std::size_t targets = callsWith("norvaleNoteRewriteTarget").size();
  admitInput("COMPOSING");
  EXPECT_EQ(composing->failure<SummaryInputFailure>(),
            SummaryInputFailure(SummaryInputFailure::Kind::composing));
  EXPECT_EQ(callsWith("norvaleNoteRewriteTarget").size(), targets);

  // With a rewrite held the page is not asked.
  holdRewrite();
  const std::size_t before = callsWith("norvaleNoteRewriteTarget").size();
  auto held = startHandoffForTesting(harness, scope,
                                     editor->rewriteTarget(kRewriteOperation, [] { return true; }));
  EXPECT_EQ(held->failure<SummaryInputFailure>(),
            SummaryInputFailure(SummaryInputFailure::Kind::blocked));
  EXPECT_EQ(callsWith("norvaleNoteRewriteTarget").size(), before);
}

// Typing not yet saved when the rewrite is asked for: its save is waited
// for, as a summary's input is, and the target is read from the saved note
// instead of the rewrite failing at once.
TEST_F(EditorHostRewrite, TargetWaitsForTheSaveOfTypingBeforeIt) {
  EditorHostState& s = harness.state();
  // Observing 5 while 4 is the last committed revision leaves an unsaved draft, which is the
  // starting point of this case.
  s.draftState.observe(5);
  ASSERT_TRUE(host().hasEditorDraft());
  auto outcome = startHandoffForTesting(
      harness, scope, editor->rewriteTarget(kRewriteOperation, [] { return true; }));
  EXPECT_FALSE(outcome->done) << "refused at once";
  // The page reports local revision 5 and asks for a wait. The request stays open without reading
  // a target.
  admitInput("WAIT", 5);
  EXPECT_TRUE(callsWith("norvaleNoteRewriteTarget").empty());
  // The save ends: the note is at revision 4 and the draft clean.
  s.draftState.committed(5);
  json saved = *s.note;
  // The saved note has to move along with the draft: the target answer is checked against the
  // host's note revision, which is now 4 and not 3.
  saved["revision"] = 4;
  s.note = saved;
  s.historyState.accept(5, false, false, std::nullopt, 5);
  // Gives the host time to ask for the input again. The first input call was answered and has left
  // the list, so the one answered next is a new request.
  harness.executor.advance(50ms);
  admitInput("READY", 5, 4);
  const auto asked = callsWith("norvaleNoteRewriteTarget");
  ASSERT_EQ(asked.size(), 1u);
  json reply = witness();
  // The reply must carry the numbers after the save, 5 for the draft and 4 for the note; those of
  // the unchanged witness, 4 and 3, are out of date by now.
  reply["local_revision"] = 5;
  reply["revision"] = 4;
  view().answerPageCallForTesting(asked[0], reply);
  harness.executor.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->value, reply);
}

// The hold ends only when the page confirms it, and the undo starts from
// the saved note. (Preparation and publication go through the chunked
// transfer: EditorHostRewriteTransferTest.)
TEST_F(EditorHostRewrite, ReleaseAndUndoKeepTheHostInStep) {
  // Shares the local and selection revisions and the document's ids with the witness, but has no
  // note revision, order or target. Operation and candidate are added, and the whole object must
  // come back unchanged in the release request.
  json identity = witness();
  identity.erase("revision");
  identity.erase("order_version");
  identity.erase("target");
  identity["operation_id"] = kRewriteOperation;
  identity["candidate_id"] = kRewriteToken;
  identity["candidate_version"] = 1;
  harness.state().rewriteIdentity = identity;
  harness.state().rewritePreparedToken = kRewriteToken;
  json saved = *harness.state().note;
  saved["revision"] = 4;
  harness.state().note = saved;
  // Set so that the test can see a confirmed release clear it together with the identity and the
  // token.
  harness.state().rewriteExpectedNote = saved;

  // The page first says which rewrite it holds; then it is asked to let go.
  auto answerStatus = [this](json reply) {
    view().answerPageCallForTesting(callsWith("norvaleNoteRewriteStatus").back(), reply);
    harness.executor.runUntilIdle();
  };
  json held = status("APPLIED");
  held["prepared_token"] = kRewriteToken;
  const json releasedReply = {{"released", true},
                              {"operation_id", kRewriteOperation},
                              {"prepared_token", kRewriteToken},
                              {"local_revision", 4},
                              {"composing", false},
                              {"ordinary_blocked", false}};
  struct Case {
    const char* name;
    std::function<void(json& status)> status;
    // Its presence tells at which step the case refuses: the first three stop at the status, the
    // others at the page's reply to the release.
    std::function<void(json& reply)> reply;  // none: never asked to let go
  };
  const std::vector<Case> refusals = {
      {"another token held", [](json& s) { s["prepared_token"] = kRewriteOperation; }, nullptr},
      {"composing", [](json& s) { s["composing"] = true; }, nullptr},
      {"the page unsure", [](json& s) { s["state"] = "UNCONFIRMED"; }, nullptr},
      {"no answer", [](json&) {}, [](json& r) { r = nullptr; }},
      {"not released", [](json&) {}, [](json& r) { r["released"] = false; }},
      {"released as a number", [](json&) {}, [](json& r) { r["released"] = 1; }},
      {"another token", [](json&) {}, [](json& r) { r["prepared_token"] = kRewriteOperation; }},
      {"held by a save failure", [](json&) {}, [](json& r) { r["ordinary_blocked"] = true; }},
      {"a key missing", [](json&) {}, [](json& r) { r.erase("local_revision"); }},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    // Release calls are compared by count, so a call left pending by another case cannot be
    // mistaken for a new one.
    const std::size_t asked = callsWith("norvaleNoteRewriteRelease").size();
    auto refused =
        startHandoffForTesting(harness, scope, editor->releaseRewrite("APPLIED_NATIVE_SETTLED"));
    json reported = held;
    c.status(reported);
    answerStatus(reported);
    if (c.reply) {
      json reply = releasedReply;
      c.reply(reply);
      view().answerPageCallForTesting(callsWith("norvaleNoteRewriteRelease").back(), reply);
      harness.executor.runUntilIdle();
    } else {
      EXPECT_EQ(callsWith("norvaleNoteRewriteRelease").size(), asked);
    }
    // A refused release is an ordinary false and not a failure, whichever of the two steps it came
    // from.
    EXPECT_EQ(refused->value, std::optional<bool>(false));
    // The hold survives each refusal, so the release can be tried again. The next case and the
    // successful release below both depend on that.
    EXPECT_EQ(harness.state().rewriteIdentity, identity);
    EXPECT_EQ(harness.state().rewritePreparedToken, kRewriteToken);
  }
  auto released =
      startHandoffForTesting(harness, scope, editor->releaseRewrite("APPLIED_NATIVE_SETTLED"));
  answerStatus(held);
  EXPECT_EQ(view()
                .pendingPageCalls()[callsWith("norvaleNoteRewriteRelease").back()]
                .call.arguments["request"],
            (json{{"identity", identity},
                  {"prepared_token", kRewriteToken},
                  {"reason", "APPLIED_NATIVE_SETTLED"}}));
  view().answerPageCallForTesting(callsWith("norvaleNoteRewriteRelease").back(), releasedReply);
  harness.executor.runUntilIdle();
  EXPECT_EQ(released->value, std::optional<bool>(true));
  EXPECT_FALSE(harness.state().rewriteIdentity);
  EXPECT_FALSE(harness.state().rewritePreparedToken);
  EXPECT_FALSE(harness.state().rewriteExpectedNote);

  // The saved note is the one the undo must start from, and the undo needs
  // the history's owner.
  EXPECT_FALSE(editor->canUndoRewrite({kRewriteToken, 1, 4, 2, 4}));
  // The editor takes a weak pointer to this temporary and locks it inside the call, while the
  // temporary is still alive.
  editor->registerRewriteHistoryOwner(kRewriteToken,
                                      std::make_shared<FakeNoteRewriteCoordinator>("m", "RAW"));
  // Revision 3 was the note before the rewrite was saved. With the note now at 4, an undo from 3
  // is refused even though the owner is known.
  EXPECT_FALSE(editor->canUndoRewrite({kRewriteToken, 1, 3, 2, 4}));
  ASSERT_TRUE(editor->canUndoRewrite({kRewriteToken, 1, 4, 2, 4}));
  editor->undoRewrite({kRewriteToken, 1, 4, 2, 4});
  const auto undo = callsWith("norvaleUndoRewrite");
  ASSERT_EQ(undo.size(), 1u);
  const json request = view().pendingPageCalls()[undo[0]].call.arguments["request"];
  const Binding& bound = *host().binding();
  // The operation id is compared with itself because the host makes it up for this request. Its
  // value is checked below, where it must equal the undo the host is waiting for.
  EXPECT_EQ(request, (json{{"operation_id", request["operation_id"]},
                           {"session_id", bound.sessionID()},
                           {"document_handle", bound.handle()},
                           {"nonce", bound.nonce()},
                           {"candidate_id", kRewriteToken},
                           {"candidate_version", 1},
                           {"revision", 4},
                           {"order_version", 2},
                           {"local_revision", 4}}));
  EXPECT_EQ(harness.state().pendingChatUndo, request["operation_id"].get<std::string>());
  // The same target was undoable a moment ago; the undo now on its way rules out a second one.
  EXPECT_FALSE(editor->canUndoRewrite({kRewriteToken, 1, 4, 2, 4}));
}

// The page's answer to the chat's undo: taken (its history request follows)
// or not. Not taken — refused, no function, a failed call — the wait ends:
// the host is free for the next review, its owner republishes (元に戻す
// comes back) and the user reads why nothing changed.
TEST_F(EditorHostRewrite, AnUndoThePageDoesNotTakeEndsTheWaitAndSaysSo) {
  auto owner = std::make_shared<FakeNoteRewriteCoordinator>("m", "RAW");
  editor->registerRewriteHistoryOwner(kRewriteToken, owner);
  const std::string refused = "変更を元に戻せませんでした。現在のノートを確認してください。";
  struct Case {
    const char* name;
    std::function<void(FakeWebView&, std::size_t)> answer;
    // True only for a JSON true. The number 1 is treated like a refusal.
    bool taken;
  };
  const std::vector<Case> cases = {
      {"taken", [](FakeWebView& v, std::size_t i) { v.answerPageCallForTesting(i, true); }, true},
      {"refused", [](FakeWebView& v, std::size_t i) { v.answerPageCallForTesting(i, false); },
       false},
      {"no such function",
       [](FakeWebView& v, std::size_t i) { v.answerPageCallForTesting(i, nullptr); }, false},
      {"true as a number", [](FakeWebView& v, std::size_t i) { v.answerPageCallForTesting(i, 1); },
       false},
      {"the call failed",
       [](FakeWebView& v, std::size_t i) { v.failPageCallForTesting(i, "ReferenceError"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A taken undo leaves its operation pending, which would make the next canUndoRewrite false.
    // The statuses and owner calls are cleared so that each case counts just its own.
    harness.state().pendingChatUndo.reset();
    harness.statuses.clear();
    owner->calls.clear();
    // The note is still at revision 3 here, since nothing was saved in this test.
    ASSERT_TRUE(editor->canUndoRewrite({kRewriteToken, 1, 3, 2, 4}));
    editor->undoRewrite({kRewriteToken, 1, 3, 2, 4});
    const std::size_t asked = callsWith("norvaleUndoRewrite").back();
    const std::string operation =
        view().pendingPageCalls()[asked].call.arguments["request"]["operation_id"];
    EXPECT_EQ(harness.state().pendingChatUndo, operation);
    EXPECT_EQ(owner->calls, std::vector<std::string>{"notifyChange"}) << "told when asked";
    c.answer(view(), asked);
    harness.executor.runUntilIdle();
    if (c.taken) {
      // Being taken does not finish the undo: the host goes on waiting for this operation, and the
      // owner hears nothing beyond the notice it got when the undo was asked for.
      EXPECT_EQ(harness.state().pendingChatUndo, operation);
      EXPECT_TRUE(harness.statuses.empty());
      EXPECT_EQ(owner->calls.size(), 1u);
    } else {
      EXPECT_FALSE(harness.state().pendingChatUndo);
      EXPECT_EQ(harness.statuses, std::vector<std::string>{refused});
      // The first notice is from asking and the second from the wait ending. The second tells the
      // owner that the undo is available again, which the next check confirms.
      EXPECT_EQ(owner->calls, (std::vector<std::string>{"notifyChange", "notifyChange"}));
      EXPECT_TRUE(editor->canUndoRewrite({kRewriteToken, 1, 3, 2, 4}));
      EXPECT_TRUE(host().summaryReady());
    }
  }

  // An answer for an undo the host no longer waits for changes nothing.
  harness.state().pendingChatUndo.reset();
  editor->undoRewrite({kRewriteToken, 1, 3, 2, 4});
  const std::size_t late = callsWith("norvaleUndoRewrite").back();
  // Puts another operation in place of the one asked for, so the late refusal no longer matches.
  // It must neither clear the newer wait nor show the user a message about it.
  harness.state().pendingChatUndo = "another";
  harness.statuses.clear();
  view().answerPageCallForTesting(late, false);
  harness.executor.runUntilIdle();
  EXPECT_EQ(harness.state().pendingChatUndo, "another");
  EXPECT_TRUE(harness.statuses.empty());
}

// A preparation the page never confirmed can be dropped, but only once the
// page says it holds nothing; a confirmed one must be released by the page.
TEST_F(EditorHostRewrite, OnlyAPreparationThePageDoesNotHoldIsAbandoned) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    // The page is consulted when no token is held. Its answer has to say ABSENT with nothing being
    // composed; a missing answer counts as not dropped.
    std::function<void(json& status)> page;  // none: the page is not asked
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"page holds nothing", std::nullopt, [](json&) {}, true},
      {"page prepared it", std::nullopt,
       [](json& s) {
         s["state"] = "PREPARED";
         s["prepared_token"] = kRewriteToken;
       },
       false},
      {"page composing", std::nullopt, [](json& s) { s["composing"] = true; }, false},
      {"no answer", std::nullopt, [](json& s) { s = nullptr; }, false},
      {"token held", kRewriteToken, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the identity and the token for each case, which matters after a dropped case emptied
    // the identity and after one whose status carried a token.
    holdRewrite(c.token);
    const std::size_t asked = callsWith("norvaleNoteRewriteStatus").size();
    auto abandoned = startHandoffForTesting(harness, scope, editor->abandonUnpreparedRewrite());
    if (c.page) {
      json reply = status("ABSENT");
      reply["operation_id"] = kRewriteOperation;
      c.page(reply);
      view().answerPageCallForTesting(callsWith("norvaleNoteRewriteStatus").back(), reply);
      harness.executor.runUntilIdle();
    } else {
      EXPECT_EQ(callsWith("norvaleNoteRewriteStatus").size(), asked);
    }
    EXPECT_EQ(abandoned->value, std::optional<bool>(c.dropped));
    // The hold goes exactly when the call answers true. After a false it must remain, because the
    // page may still have the preparation.
    EXPECT_EQ(harness.state().rewriteIdentity.has_value(), !c.dropped);
  }
}

// Drawing attention to a history request may rebind the chat, which puts a
// new callback in place of the one running.
TEST_F(EditorHostRewrite, AttentionMayReplaceItsOwnCallbackWhileItRuns) {
  auto owner = std::make_shared<FakeNoteRewriteCoordinator>("m", "RAW");
  std::vector<std::string> seen;
  // At 64 characters the text is beyond the small-string buffers of the common standard libraries,
  // so it lives on the heap and is freed with the closure that captured it.
  const std::string meeting(64, 'm');  // held by the running callback only
  editor->setRewriteHistoryAttention(
      [this, &seen, meeting](const std::shared_ptr<NoteRewriteCoordinator>&) {
        // Replaces the member while this closure runs. The captures read on the next line are
        // still there because the editor called a copy.
        editor->setRewriteHistoryAttention([](const std::shared_ptr<NoteRewriteCoordinator>&) {});
        seen.push_back(meeting);
      });
  editor->requestRewriteHistoryAttention(owner);
  EXPECT_EQ(seen, std::vector<std::string>{meeting});
}

TEST_F(EditorHostRewrite, TheRewriteEditorIsTheHostItWasMadeBy) {
  EXPECT_EQ(host().rewriteEditor(), editor) << "one for the host's life";
  EXPECT_EQ(editor->serial(), host().serial());
  EXPECT_EQ(editor->initializationStage(), host().initializationStage());
  // Compares addresses: the editor must hand out the host's own binding, not an equal copy of it.
  EXPECT_EQ(&editor->binding(), &host().binding());

  auto owner = std::make_shared<FakeNoteRewriteCoordinator>("m", "RAW");
  EXPECT_FALSE(editor->activeRewriteHistory());
  // Written to the state directly, and the editor sees it at once because it asks the host each
  // time and caches nothing.
  harness.state().activeRewriteHistory = owner;
  EXPECT_EQ(editor->activeRewriteHistory(), owner);

  std::shared_ptr<NoteRewriteCoordinator> attended;
  editor->setRewriteHistoryAttention(
      [&attended](const std::shared_ptr<NoteRewriteCoordinator>& c) { attended = c; });
  ASSERT_TRUE(host().onRewriteHistoryAttention);
  host().onRewriteHistoryAttention(owner);
  EXPECT_EQ(attended, owner);

  const int focused = view().focusCount();
  editor->focusEditor();
  EXPECT_EQ(view().focusCount(), focused + 1);

  // The admission wait is the host's: another session is refused at once.
  auto other = startHandoffForTesting(
      harness, scope, editor->waitForInitialAdmission("other", [] { return true; }));
  // Already settled without running the executor: a session other than the bound one is not waited
  // for.
  ASSERT_TRUE(other->done);
  EXPECT_EQ(other->value, false);
  // With an admission already recorded, the bound session is answered at once as well, this time
  // with true.
  harness.state().initialAdmissionRevision = 4;
  auto same = startHandoffForTesting(
      harness, scope,
      editor->waitForInitialAdmission(host().binding()->sessionID(), [] { return true; }));
  ASSERT_TRUE(same->done);
  EXPECT_EQ(same->value, true);

  // Gone with its host; one held past it answers as an editor without a
  // document.
  std::weak_ptr<RewriteEditor> weak = editor;
  // Drops the host's own reference to the editor too, which leaves the fixture's pointer as the
  // one that keeps it alive.
  harness.host.reset();
  EXPECT_FALSE(weak.expired()) << "still held by the test";
  EXPECT_FALSE(editor->binding());
  EXPECT_FALSE(editor->activeRewriteHistory());
  auto answers = std::make_shared<Answers>();
  // An empty object takes the witness's place because witness() reads the host, which no longer
  // exists.
  editor->showRewriteReview(candidate(), json::object(), 1000, record(answers));
  EXPECT_TRUE(answers->got.empty());
  // The editor posts the empty answer itself on the executor, so it arrives here and not inside
  // the call above.
  harness.executor.runUntilIdle();
  ASSERT_EQ(answers->got.size(), 1u);
  EXPECT_FALSE(answers->got[0]);
  auto status = startHandoffForTesting(harness, scope, editor->rewriteStatus());
  EXPECT_EQ(status->failure<SummaryInputFailure>(),
            SummaryInputFailure(SummaryInputFailure::Kind::blocked));
  // Releases the last owner; the weak pointer expiring shows that no other reference to the editor
  // was left behind.
  editor.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace norvale
