/*
 * Drives EditorNoteRewrite against a fake web view, a scripted host and a manual executor, so the
 * page answers and the main loop turns only when a test says so. The two table tests build a new
 * state, host and rewrite for each row, apply that row's change and check both the outcome and the
 * calls waiting at the page. The review tests use the fixture's own rewrite: show() starts a
 * review and collects its completions, answerPageCallForTesting() plays the page by call index,
 * and runUntilIdle() comes before the answers are checked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorNoteRewrite.h"
#include "features/notes/editor/host/EditorNoteRewriteHost.h"
#include "features/notes/rewrite/NoteRewriteUndoTarget.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/web/FakeWebView.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// An editor host whose input is free for a rewrite unless the test says
// otherwise. The review never sends frames, tells the user or fails.
class ScriptedRewriteHost final : public EditorNoteRewriteHost {
 public:
  // These four answers read the fields at the time of the call, so a test can change a field after
  // the rewrite was built and the next question sees it.
  bool summaryReady() const override { return ready; }
  bool hasEditorDraft() const override { return draft; }
  bool summaryUnderway() const override { return summarizing; }
  bool viewHidden() const override { return hidden; }
  Task<SummaryInputReceipt> prepareSummaryInput(std::string, std::function<bool()>) override {
    // An empty receipt is enough to satisfy the interface; no test here asks for the page's input.
    co_return SummaryInputReceipt{};
  }
  bool ownsSummaryInput(const SummaryInputReceipt&) const override { return true; }
  // ADD_FAILURE marks the test failed but lets it run on, so the remaining rows of a table are
  // still checked.
  void send(std::string_view, const json&) override { ADD_FAILURE() << "a frame was sent"; }
  void drainRemote() override {}
  bool status(std::string text) override {
    ADD_FAILURE() << "told the user: " << text;
    // True says the host is still there; false would tell the caller that it went away inside the
    // call.
    return true;
  }
  void fail() override { ADD_FAILURE() << "the editor failed"; }

  // The defaults describe a host with nothing in the way, so a table row sets only the one field
  // it is about.
  bool ready = true;
  bool draft = false;
  bool summarizing = false;
  bool hidden = false;
};

// A bound, applied session on note revision 5, order 2, whose page drafted
// up to local revision 7, in a fake web view.
class EditorNoteRewriteTest : public ::testing::Test {
 protected:
  EditorNoteRewriteTest() {
    state.binding = Binding();
    state.ready = true;
    state.applied = true;
    state.readOnly = false;
    state.web = web;
    state.note = json{{"revision", 5}, {"order_version", 2}};
    // Has to agree with the local_revision of 7 in witness(), which the review is checked against.
    state.draftState.observe(7);
  }

  // Reads the session, handle and nonce from the live binding, so state.binding must be set when
  // this is called.
  json witness() const {
    return {{"session_id", state.binding->sessionID()},
            {"document_handle", state.binding->handle()},
            {"nonce", state.binding->nonce()},
            {"local_revision", 7},
            {"selection_revision", 3},
            {"revision", 5},
            {"order_version", 2}};
  }
  static json candidate() { return {{"proposed_note", {{"blocks", json::array()}}}}; }

  // Shows the review; what the completion got, once it ran.
  std::shared_ptr<std::vector<std::optional<json>>> show(const json& shownCandidate,
                                                         const json& shownWitness,
                                                         std::int64_t remainingMS = 60000) {
    // Shared with the completion, which may run after show() has returned. The vector keeps three
    // outcomes apart: empty means no completion yet, one nullopt means a refusal, and two entries
    // would mean it completed twice.
    auto answers = std::make_shared<std::vector<std::optional<json>>>();
    rewrite->showReview(shownCandidate, shownWitness, remainingMS,
                        [answers](std::optional<json> answer) { answers->push_back(answer); });
    return answers;
  }

  ManualExecutor executor;
  std::shared_ptr<FakeWebView> web =
      std::make_shared<FakeWebView>(WebViewConfiguration{"NorvaleJPEditor", {}, {}});
  EditorHostState state;
  ScriptedRewriteHost host;
  // Declared last so that it is destroyed first: it keeps references to the executor, state and
  // host above.
  std::unique_ptr<EditorNoteRewrite> rewrite =
      std::make_unique<EditorNoteRewrite>(executor, state, host);
};

// The chat's undo is offered only while the user sees a pane that nothing
// else holds, showing the note and the draft the applied rewrite left, with
// the rewrite's history owner still known; each condition broken in turn.
TEST_F(EditorNoteRewriteTest, UndoNeedsTheNoteTheRewriteLeftAndAFreePage) {
  using Change = std::function<void(EditorHostState&, ScriptedRewriteHost&)>;
  // A null change leaves the state and host as the loop set them up; those rows vary only the
  // target.
  struct Case {
    const char* name;
    Change change;
    NoteRewriteUndoTarget target;
    bool offered;
  };
  // In order: candidate ID, candidate version 1, note revision 5, order version 2, local revision
  // 7. The last three match the note and draft that the loop gives each state.
  const NoteRewriteUndoTarget made{"candidate-1", 1, 5, 2, 7};
  // Edits a copy, so `made` stays intact for the rows that follow.
  const auto with = [&made](auto edit) {
    NoteRewriteUndoTarget target = made;
    edit(target);
    return target;
  };
  // The first row is the control: without one accepted undo, a canUndo() that refused everything
  // would pass the whole table.
  const std::vector<Case> cases = {
      {"as made", nullptr, made, true},
      {"another revision", nullptr, with([](auto& t) { t.revision = 6; }), false},
      {"another order", nullptr, with([](auto& t) { t.orderVersion = 3; }), false},
      {"typed since", nullptr, with([](auto& t) { t.localRevision = 6; }), false},
      {"a history nobody owns", nullptr, with([](auto& t) { t.candidateID = "candidate-2"; }),
       false},
      {"not ready", [](EditorHostState&, ScriptedRewriteHost& h) { h.ready = false; }, made, false},
      {"no binding", [](EditorHostState& s, ScriptedRewriteHost&) { s.binding.reset(); }, made,
       false},
      {"no web view", [](EditorHostState& s, ScriptedRewriteHost&) { s.web.reset(); }, made, false},
      {"no note", [](EditorHostState& s, ScriptedRewriteHost&) { s.note.reset(); }, made, false},
      {"a rewrite held",
       [](EditorHostState& s, ScriptedRewriteHost&) { s.rewriteIdentity = json::object(); }, made,
       false},
      {"an undo pending",
       [](EditorHostState& s, ScriptedRewriteHost&) { s.pendingChatUndo = "undo-1"; }, made, false},
      {"typing not saved", [](EditorHostState&, ScriptedRewriteHost& h) { h.draft = true; }, made,
       false},
      {"a save recovery holds the note",
       [](EditorHostState& s, ScriptedRewriteHost&) {
         // A default value will do here and in the next two rows, which turn on the value being
         // present and not on what it holds.
         s.recoveryHold = NoteEditorHost::RecoveryHold{};
       },
       made, false},
      {"a recovery commit releasing",
       [](EditorHostState& s, ScriptedRewriteHost&) {
         s.releaseRecoveryCommit = EditorRecoveryCommit{};
       },
       made, false},
      {"a history comparison shown",
       [](EditorHostState& s, ScriptedRewriteHost&) {
         s.historyComparisonProof = NoteHistoryComparisonProof{};
       },
       made, false},
      {"a comparison waiting",
       [](EditorHostState& s, ScriptedRewriteHost&) { s.pendingComparison = json::object(); }, made,
       false},
      {"a modal surface up",
       [](EditorHostState& s, ScriptedRewriteHost&) { s.modalInputInhibited = true; }, made, false},
      {"a summary underway", [](EditorHostState&, ScriptedRewriteHost& h) { h.summarizing = true; },
       made, false},
      {"the pane put away",
       [](EditorHostState& s, ScriptedRewriteHost&) { s.presentationRequestedVisible = false; },
       made, false},
      {"the view hidden", [](EditorHostState&, ScriptedRewriteHost& h) { h.hidden = true; }, made,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each row, because an accepted undo leaves pendingChatUndo set, and that alone
    // refuses the next one.
    EditorHostState s;
    s.binding = Binding();
    s.web = web;
    s.note = json{{"revision", 5}, {"order_version", 2}};
    s.draftState.observe(7);
    s.presentationRequestedVisible = true;
    // The entry counts even with a null owner, as the first row shows. The row for candidate-2 is
    // refused because the map has no such key.
    s.rewriteHistoryOwners["candidate-1"] = nullptr;
    ScriptedRewriteHost h;
    if (c.change) c.change(s, h);
    EditorNoteRewrite probe(executor, s, h);
    EXPECT_EQ(probe.canUndo(c.target), c.offered);
    // What cannot be undone is never asked of the page.
    const std::size_t before = web->pendingPageCalls().size();
    // Called even where canUndo() said no, so undo() has to hold to the same conditions itself.
    probe.undo(c.target);
    // The web view is shared by all rows, so calls are counted from `before`: the accepted first
    // row goes from 0 to 1, and a refused row must end with the number it began with.
    EXPECT_EQ(web->pendingPageCalls().size(), before + (c.offered ? 1 : 0));
    if (!c.offered) continue;
    // The page is asked with exactly the keys it checks the undo against.
    const json request = web->pendingPageCalls().back().call.arguments["request"];
    // The operation ID is not known beforehand and is read back from the state, so undo() must
    // have stored it there before returning. Comparing whole objects makes an extra key fail as
    // well as a missing one.
    EXPECT_EQ(request, (json{{"operation_id", *s.pendingChatUndo},
                             {"session_id", s.binding->sessionID()},
                             {"document_handle", s.binding->handle()},
                             {"nonce", s.binding->nonce()},
                             {"candidate_id", "candidate-1"},
                             {"candidate_version", 1},
                             {"revision", 5},
                             {"order_version", 2},
                             {"local_revision", 7}}));
  }
}

// A review the page cannot show for the witness it was made under is
// refused later on the main loop, never inside the call and without asking
// the page; each part of the witness and session broken in turn.
TEST_F(EditorNoteRewriteTest, AReviewOffItsWitnessIsRefusedWithoutThePage) {
  struct Case {
    const char* name;
    std::function<void(EditorHostState&, ScriptedRewriteHost&, json& candidate, json& witness)>
        change;
    std::int64_t remainingMS;
  };
  // Removes the key altogether, which tests a witness that lacks a field, as distinct from the
  // rows where the field has another value.
  const auto witnessWithout = [](const char* key) {
    return [key](EditorHostState&, ScriptedRewriteHost&, json&, json& w) { w.erase(key); };
  };
  // In "another draft" the witness says local revision 6 while the draft state has observed 7. The
  // last row changes nothing and gives 0 ms, so no time left already counts as expired.
  const std::vector<Case> cases = {
      {"summary slot busy",
       [](EditorHostState&, ScriptedRewriteHost& h, json&, json&) { h.ready = false; }, 60000},
      {"an undo pending",
       [](EditorHostState& s, ScriptedRewriteHost&, json&, json&) { s.pendingChatUndo = "u"; },
       60000},
      {"typing not saved",
       [](EditorHostState&, ScriptedRewriteHost& h, json&, json&) { h.draft = true; }, 60000},
      {"no web view", [](EditorHostState& s, ScriptedRewriteHost&, json&, json&) { s.web.reset(); },
       60000},
      {"another draft",
       [](EditorHostState&, ScriptedRewriteHost&, json&, json& w) { w["local_revision"] = 6; },
       60000},
      {"another session",
       [](EditorHostState&, ScriptedRewriteHost&, json&, json& w) { w["session_id"] = "other"; },
       60000},
      {"another handle",
       [](EditorHostState&, ScriptedRewriteHost&, json&, json& w) { w["document_handle"] = "x"; },
       60000},
      {"another nonce",
       [](EditorHostState&, ScriptedRewriteHost&, json&, json& w) { w["nonce"] = "x"; }, 60000},
      {"no selection revision", witnessWithout("selection_revision"), 60000},
      {"no note revision", witnessWithout("revision"), 60000},
      {"no order version", witnessWithout("order_version"), 60000},
      {"no proposed note",
       [](EditorHostState&, ScriptedRewriteHost&, json& c, json&) { c.erase("proposed_note"); },
       60000},
      {"expired", nullptr, 0},
  };
  for (const Case& c : cases) {
    json shownCandidate = candidate();
    json shownWitness = witness();
    EditorHostState s;
    // Copied from the fixture because witness() took its session, handle and nonce from that
    // binding; they agree until a row changes one.
    s.binding = state.binding;
    s.web = web;
    s.draftState.observe(7);
    ScriptedRewriteHost h;
    if (c.change) c.change(s, h, shownCandidate, shownWitness);
    EditorNoteRewrite probe(executor, s, h);
    auto answers = std::make_shared<std::vector<std::optional<json>>>();
    probe.showReview(shownCandidate, shownWitness, c.remainingMS,
                     [answers](std::optional<json> answer) { answers->push_back(answer); });
    EXPECT_TRUE(answers->empty()) << c.name << ": never inside the call";
    executor.runUntilIdle();
    // Exactly one entry, holding nullopt: the refusal arrives once, and an empty vector would mean
    // that the caller was left waiting.
    EXPECT_EQ(*answers, (std::vector<std::optional<json>>{std::nullopt})) << c.name;
    EXPECT_TRUE(web->pendingPageCalls().empty()) << c.name;
    // A refused review must leave no identity behind in the state.
    EXPECT_FALSE(s.rewriteReviewID) << c.name;
  }
}

// The accepted path: the review ID is set while the page has the question and cleared once its
// answer is delivered. The decision reaches the completion unchanged, and the single entry shows
// that it ran once.
TEST_F(EditorNoteRewriteTest, TheReviewAnswersWithThePagesDecisionOnce) {
  auto answers = show(candidate(), witness());
  ASSERT_EQ(web->pendingPageCalls().size(), 1u);
  EXPECT_TRUE(state.rewriteReviewID);
  const json decision = {{"action", "APPLY"}, {"block_ids", json::array({"b1"})}};
  web->answerPageCallForTesting(0, decision);
  executor.runUntilIdle();
  EXPECT_EQ(*answers, (std::vector<std::optional<json>>{decision}));
  EXPECT_FALSE(state.rewriteReviewID);
}

// A review closed, or a rewrite gone, before the page answered gets no
// completion at all.
TEST_F(EditorNoteRewriteTest, AReviewClosedOrGoneBeforeTheAnswerCompletesNever) {
  auto closed = show(candidate(), witness());
  rewrite->closeReview();
  // At least one and not exactly one, which leaves room for closeReview() to make a call of its
  // own; the review's call came first and keeps index 0.
  ASSERT_GE(web->pendingPageCalls().size(), 1u);
  web->answerPageCallForTesting(0, json{{"action", "APPLY"}});
  executor.runUntilIdle();
  EXPECT_TRUE(closed->empty());

  // Indexes start at zero, so the number of calls now waiting is the index of the next one: with 1
  // waiting, the second review's call is at index 1 and the size becomes 2.
  const std::size_t asked = web->pendingPageCalls().size();
  auto gone = show(candidate(), witness());
  ASSERT_EQ(web->pendingPageCalls().size(), asked + 1);
  // Destroys the rewrite while its call is still open; the state, host and web view live on, so
  // the answer arrives and finds no rewrite to deliver it.
  rewrite.reset();
  web->answerPageCallForTesting(asked, json{{"action", "APPLY"}});
  executor.runUntilIdle();
  EXPECT_TRUE(gone->empty());
}

}  // namespace
}  // namespace norvale
