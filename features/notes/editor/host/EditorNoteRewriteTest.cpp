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
#include "platform/web/FakeWebView.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// An editor host whose input is free for a rewrite unless the test says
// otherwise. The review never sends frames, tells the user or fails.
class ScriptedRewriteHost final : public EditorNoteRewriteHost {
 public:
  bool summaryReady() const override { return ready; }
  bool hasEditorDraft() const override { return draft; }
  Task<SummaryInputReceipt> prepareSummaryInput(std::string, std::function<bool()>) override {
    co_return SummaryInputReceipt{};
  }
  bool ownsSummaryInput(const SummaryInputReceipt&) const override { return true; }
  void send(std::string_view, const json&) override { ADD_FAILURE() << "a frame was sent"; }
  void drainRemote() override {}
  bool status(std::string text) override {
    ADD_FAILURE() << "told the user: " << text;
    return true;
  }
  void fail() override { ADD_FAILURE() << "the editor failed"; }

  bool ready = true;
  bool draft = false;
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
    state.draftState.observe(7);
  }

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
  std::unique_ptr<EditorNoteRewrite> rewrite =
      std::make_unique<EditorNoteRewrite>(executor, state, host);
};

// The chat's undo is offered only on the note the applied rewrite left,
// with nothing holding the page; each condition broken in turn.
TEST_F(EditorNoteRewriteTest, UndoNeedsTheNoteTheRewriteLeftAndAFreePage) {
  struct Case {
    const char* name;
    std::function<void(EditorHostState&, ScriptedRewriteHost&)> change;
    std::int64_t revision;
    std::int64_t order;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"as made", nullptr, 5, 2, true},
      {"another revision", nullptr, 6, 2, false},
      {"another order", nullptr, 5, 3, false},
      {"no binding", [](EditorHostState& s, ScriptedRewriteHost&) { s.binding.reset(); }, 5, 2,
       false},
      {"no web view", [](EditorHostState& s, ScriptedRewriteHost&) { s.web.reset(); }, 5, 2, false},
      {"no note", [](EditorHostState& s, ScriptedRewriteHost&) { s.note.reset(); }, 5, 2, false},
      {"a rewrite held",
       [](EditorHostState& s, ScriptedRewriteHost&) { s.rewriteIdentity = json::object(); }, 5, 2,
       false},
      {"an undo pending",
       [](EditorHostState& s, ScriptedRewriteHost&) { s.pendingChatUndo = "undo-1"; }, 5, 2, false},
      {"typing not saved", [](EditorHostState&, ScriptedRewriteHost& h) { h.draft = true; }, 5, 2,
       false},
  };
  for (const Case& c : cases) {
    EditorHostState s;
    s.binding = Binding();
    s.web = web;
    s.note = json{{"revision", 5}, {"order_version", 2}};
    ScriptedRewriteHost h;
    if (c.change) c.change(s, h);
    const EditorNoteRewrite probe(executor, s, h);
    EXPECT_EQ(probe.canUndo(c.revision, c.order), c.offered) << c.name;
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
  const auto witnessWithout = [](const char* key) {
    return [key](EditorHostState&, ScriptedRewriteHost&, json&, json& w) { w.erase(key); };
  };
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
    EXPECT_EQ(*answers, (std::vector<std::optional<json>>{std::nullopt})) << c.name;
    EXPECT_TRUE(web->pendingPageCalls().empty()) << c.name;
    EXPECT_FALSE(s.rewriteReviewID) << c.name;
  }
}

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
  ASSERT_GE(web->pendingPageCalls().size(), 1u);
  web->answerPageCallForTesting(0, json{{"action", "APPLY"}});
  executor.runUntilIdle();
  EXPECT_TRUE(closed->empty());

  const std::size_t asked = web->pendingPageCalls().size();
  auto gone = show(candidate(), witness());
  ASSERT_EQ(web->pendingPageCalls().size(), asked + 1);
  rewrite.reset();
  web->answerPageCallForTesting(asked, json{{"action", "APPLY"}});
  executor.runUntilIdle();
  EXPECT_TRUE(gone->empty());
}

}  // namespace
}  // namespace norvale
