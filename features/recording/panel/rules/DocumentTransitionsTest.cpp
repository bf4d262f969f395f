/*
 * Drives the transitions through a fake environment whose documents record each request and answer
 * only when the test tells them to. This makes the moments between request, first answer and last
 * answer observable. The tests follow the join through its normal endings, then through stale
 * context, replacement, abandonment and destruction from within a completion. Besides the
 * completion's result they check the side effects: status text, token changes, synchronisation and
 * catalogue reads.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/recording/panel/rules/DocumentTransitions.h"
#include "features/recording/panel/rules/FakeDocumentTransitionEnvironment.h"

namespace norvale {
namespace document_transitions_test {

constexpr const char* kFailure = DocumentTransitions::kModalityFailureText;

// Keeps the last result and the number of calls apart, so a second completion with the same result
// would still be noticed.
struct Outcome {
  std::optional<bool> completed;
  int completions = 0;
};

// Captures the outcome by reference, so it must outlive the transition that may still report into
// it.
std::function<void(bool)> recordInto(Outcome& outcome) {
  return [&outcome](bool ok) {
    outcome.completed = ok;
    ++outcome.completions;
  };
}

TEST(DocumentTransitionsTest, TheJoinCompletesOnceWithWhetherEveryAskedDocumentConfirmed) {
  // An empty editorAnswer goes with hasEditor being false: there is then no second answer to wait
  // for, and the shell's answer settles the join alone.
  struct Case {
    const char* name;
    bool hasEditor;
    std::optional<bool> shellAnswer;
    std::optional<bool> editorAnswer;
    bool completed;
    std::optional<std::string> status;
  };
  const std::vector<Case> cases = {
      {"both confirm", true, true, true, true, std::nullopt},
      {"the editor refuses", true, true, false, false, kFailure},
      {"the shell refuses", true, false, true, false, kFailure},
      {"both refuse", true, false, false, false, kFailure},
      {"no editor, the shell confirms", false, true, std::nullopt, true, std::nullopt},
      {"no editor, the shell refuses", false, false, std::nullopt, false, kFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDocumentTransitionEnvironment environment;
    environment.hasEditor = c.hasEditor;
    DocumentTransitions transitions(environment);
    Outcome outcome;
    transitions.transition(true, true, 7, recordInto(outcome));
    ASSERT_TRUE(transitions.token().has_value());
    EXPECT_EQ(transitions.owner(), std::optional<std::uint64_t>(7));
    ASSERT_EQ(environment.shell.requests.size(), 1u);
    EXPECT_TRUE(environment.shell.requests[0].inert);
    ASSERT_EQ(environment.editor.requests.size(), c.hasEditor ? 1u : 0u);

    // With an editor present this answer only lowers the outstanding count from 2 to 1, even when
    // it is a refusal. The failure is remembered in the join and reported after the editor has
    // answered.
    environment.shell.answer(*c.shellAnswer);
    if (c.editorAnswer) {
      // Nothing settles before the last answer.
      EXPECT_EQ(outcome.completions, 0);
      EXPECT_TRUE(transitions.token().has_value());
      environment.editor.answer(*c.editorAnswer);
    }
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(outcome.completed, c.completed);
    EXPECT_EQ(environment.status, c.status);
    EXPECT_FALSE(transitions.token().has_value());
    EXPECT_FALSE(transitions.owner().has_value());
    // Confirmed and refused joins share this clean-up: one synchronisation and one catalogue read,
    // whichever order the two paths run them in.
    EXPECT_EQ(environment.synchronized, 1);
    EXPECT_EQ(environment.catalogueRefreshes, 1);
    // Exactly two notices per transition: the token when it starts, and none when it ends.
    ASSERT_EQ(environment.tokens.size(), 2u);
    EXPECT_TRUE(environment.tokens.front().has_value());
    EXPECT_FALSE(environment.tokens.back().has_value());
  }
}

TEST(DocumentTransitionsTest, OnlyTheDocumentsGivenAStateAreAsked) {
  FakeDocumentTransitionEnvironment environment;
  DocumentTransitions transitions(environment);
  Outcome outcome;
  // The shell is present but given no state, so it is left alone. The editor is given false, which
  // is a request of its own and not the same as no value.
  transitions.transition(std::nullopt, false, 1, recordInto(outcome));
  EXPECT_TRUE(environment.shell.requests.empty());
  ASSERT_EQ(environment.editor.requests.size(), 1u);
  EXPECT_FALSE(environment.editor.requests[0].inert);
  environment.editor.answer(true);
  EXPECT_EQ(outcome.completed, std::optional(true));

  // No document at all: nothing to wait for.
  environment.hasShell = false;
  environment.hasEditor = false;
  Outcome none;
  transitions.transition(true, true, 1, recordInto(none));
  // The completion has already run when transition returns, as no document has to answer first.
  EXPECT_EQ(none.completed, std::optional(true));
  EXPECT_FALSE(transitions.token().has_value());
}

TEST(DocumentTransitionsTest, AFullyConfirmedTransitionHidesAnEarlierFailureMessage) {
  FakeDocumentTransitionEnvironment environment;
  DocumentTransitions transitions(environment);
  Outcome first;
  // Leaves the failure message showing, which the second half of the test needs as its starting
  // point.
  transitions.transition(true, true, 1, recordInto(first));
  environment.shell.answer(true);
  environment.editor.answer(false);
  ASSERT_EQ(environment.status, std::optional<std::string>(kFailure));

  // A refusing page keeps the message; only a confirmed transition hides it.
  Outcome second;
  transitions.transition(false, false, 1, recordInto(second));
  environment.shell.answer(true);
  environment.editor.answer(true);
  EXPECT_EQ(second.completed, std::optional(true));
  EXPECT_EQ(environment.status, std::nullopt);
}

TEST(DocumentTransitionsTest, AChangedContextEndsTheTransitionAtItsFirstAnswer) {
  FakeDocumentTransitionEnvironment environment;
  DocumentTransitions transitions(environment);
  Outcome outcome;
  transitions.transition(true, true, 1, recordInto(outcome));
  // The context is compared as one text, so a change in any part of it makes the running
  // transition stale.
  environment.contextText = "panel:1|shell:1|editor:1|window:1|client:1|gen:2|epoch:1|user|ws";
  environment.shell.answer(true);
  // The shell confirmed, yet the result is false, and it arrives without waiting for the editor.
  EXPECT_EQ(outcome.completed, std::optional(false));
  EXPECT_FALSE(transitions.token().has_value());
  EXPECT_EQ(environment.synchronized, 1);
  // Not a page's failure: no message, and the stale join reads no catalogue.
  EXPECT_TRUE(environment.statuses.empty());
  EXPECT_EQ(environment.catalogueRefreshes, 0);
  // The other page's late answer changes nothing.
  environment.editor.answer(true);
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_EQ(environment.synchronized, 1);
}

// Both transitions ask the same two documents, so four requests are open at once. Only the token
// held in each join tells an old answer from a new one.
TEST(DocumentTransitionsTest, AReplacedTransitionEndsUnconfirmedAndItsLateAnswersAreIgnored) {
  FakeDocumentTransitionEnvironment environment;
  DocumentTransitions transitions(environment);
  Outcome older;
  transitions.transition(true, true, 1, recordInto(older));
  const std::optional<std::string> olderToken = transitions.token();
  Outcome newer;
  transitions.transition(false, false, 2, recordInto(newer));
  // The older completion hears false while the newer transition is being started, before any
  // document has answered.
  EXPECT_EQ(older.completed, std::optional(false));
  EXPECT_NE(transitions.token(), olderToken);
  EXPECT_EQ(transitions.owner(), std::optional<std::uint64_t>(2));

  // The older requests answer first (a refusal among them): nothing moves.
  environment.shell.answer(false);
  // Counted by mistake, these two refusals would have settled the newer join as failed and put up
  // the message.
  environment.editor.answer(false);
  EXPECT_EQ(newer.completions, 0);
  EXPECT_TRUE(environment.statuses.empty());
  EXPECT_TRUE(transitions.token().has_value());

  // These answers belong to the newer requests and settle its join as if the older ones had never
  // been made.
  environment.shell.answer(true);
  environment.editor.answer(true);
  EXPECT_EQ(newer.completed, std::optional(true));
  EXPECT_EQ(older.completions, 1);
}

// On the confirming path the completion runs before the transition is ended, so destruction here
// happens in the middle of answered. That method must not touch a member afterwards.
TEST(DocumentTransitionsTest, ACompletionMayDestroyTheTransitions) {
  FakeDocumentTransitionEnvironment environment;
  auto transitions = std::make_unique<DocumentTransitions>(environment);
  bool completed = false;
  transitions->transition(true, true, 1, [&](bool) {
    completed = true;
    transitions.reset();
  });
  environment.shell.answer(true);
  environment.editor.answer(true);
  EXPECT_TRUE(completed);
  // Torn down in its completion: the usual clean-up after it did not run.
  EXPECT_EQ(environment.synchronized, 0);
  EXPECT_EQ(environment.catalogueRefreshes, 0);
}

TEST(DocumentTransitionsTest, APageLosingItsModalityShowsTheMessageOnThePanel) {
  FakeDocumentTransitionEnvironment environment;
  DocumentTransitions transitions(environment);
  // No transition is running here: the message does not depend on a token or a join.
  transitions.modalityFailed();
  EXPECT_EQ(environment.status, std::optional<std::string>(kFailure));
}

// Abandoning settles the join without the usual ending, so the completion and the token notice are
// checked separately from the synchronisation that must not happen.
TEST(DocumentTransitionsTest, AnAbandonedTransitionEndsFalseAndItsLateAnswersChangeNothing) {
  FakeDocumentTransitionEnvironment environment;
  DocumentTransitions transitions(environment);
  Outcome outcome;
  transitions.transition(false, false, 3, recordInto(outcome));
  transitions.abandon();
  EXPECT_EQ(outcome.completed, std::optional(false));
  EXPECT_FALSE(transitions.token().has_value());
  EXPECT_FALSE(transitions.owner().has_value());
  ASSERT_EQ(environment.tokens.size(), 2u);
  EXPECT_FALSE(environment.tokens.back().has_value());
  // The caller is the policy itself: it is not run again from here.
  EXPECT_EQ(environment.synchronized, 0);
  // The token is already gone, so neither the confirmation nor the refusal is counted, and the
  // refusal shows no message.
  environment.shell.answer(true);
  environment.editor.answer(false);
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_EQ(environment.status, std::nullopt);
  EXPECT_EQ(environment.catalogueRefreshes, 0);
  // Nothing running: nothing to tell.
  transitions.abandon();
  // Still the two notices from before: without a running token, abandon does not report a change.
  EXPECT_EQ(environment.tokens.size(), 2u);
}

}  // namespace document_transitions_test
}  // namespace norvale
