/*
 * Checks the projection in two ways. The first tests each start from one valid proposal, change a
 * few inputs and compare single flags or the whole object with fixed expectations. The last test
 * walks the inputs through long random sequences and only asks that NoteRewriteWire accepts every
 * result, which covers combinations nobody listed by hand. The inputs are plain values, so no
 * coordinator or editor is needed.
 */
#include <gtest/gtest.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "features/notes/rewrite/NoteRewriteDomainFailure.h"
#include "features/notes/rewrite/NoteRewriteWire.h"
#include "features/notes/rewrite/coordinator/NoteRewriteProjection.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using nlohmann::json;
using Inputs = NoteRewriteProjection::Inputs;

const std::string kOperation = "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a80";
const std::string kIntent = "1c6d3e2f-0a4b-4d9c-b2f3-4e5d6c7b8a91";
const std::string kCandidate = "2d7e4f3a-1b5c-4e0d-83a4-5f6e7d8c9ba2";

// The common starting point: a presented proposal with a candidate, no task and no held input, for
// which canApply is true. Each test changes its own copy, so a flag that flips can be traced to
// the inputs that test touched.
Inputs proposedInputs() {
  Inputs in;
  in.status.set(NoteRewritePhase::proposed, "変更案を用意しました。ノート上で確認できます。",
                std::nullopt);
  in.presented = true;
  in.intentID = kIntent;
  in.operation = kOperation;
  in.kind = "RAW";
  in.candidateID = kCandidate;
  in.candidateVersion = 1;
  return in;
}

// Not presented, no intent and the hidden phase must each suffice alone. The whole object is
// compared, so a hidden rewrite that leaked its candidate or message would fail too.
TEST(NoteRewriteProjection, HiddenUnlessPresentedWithAnIntent) {
  const json hidden = {{"phase", "HIDDEN"}};
  Inputs notPresented = proposedInputs();
  notPresented.presented = false;
  Inputs noIntent = proposedInputs();
  noIntent.intentID.reset();
  Inputs hiddenPhase = proposedInputs();
  hiddenPhase.status.set(NoteRewritePhase::hidden, "", std::nullopt);
  for (const Inputs& in : {notPresented, noIntent, hiddenPhase})
    EXPECT_EQ(NoteRewriteProjection::make(in), hidden);
  // The unchanged inputs must not be hidden; otherwise the loop above would prove nothing about
  // the three changes.
  EXPECT_NE(NoteRewriteProjection::make(proposedInputs()), hidden);
}

// The chat pane reads the phase by these names; each shown phase must also
// pass the slot's wire rule, so a renamed or misspelt name is caught here.
TEST(NoteRewriteProjection, EveryPhaseReachesTheChatByItsWireName) {
  const std::vector<std::pair<NoteRewritePhase, std::string>> phases = {
      {NoteRewritePhase::preparing, "PREPARING"}, {NoteRewritePhase::generating, "GENERATING"},
      {NoteRewritePhase::proposed, "PROPOSED"},   {NoteRewritePhase::applying, "APPLYING"},
      {NoteRewritePhase::applied, "APPLIED"},     {NoteRewritePhase::canceled, "CANCELED"},
      {NoteRewritePhase::failed, "FAILED"},       {NoteRewritePhase::unknown, "UNKNOWN"},
  };
  // The candidate from the proposal stays set in each phase, so the wire rule is checked with the
  // optional fields filled.
  for (const auto& [phase, wire] : phases) {
    Inputs in = proposedInputs();
    in.status.set(phase, "状態です。", std::nullopt);
    const json projection = NoteRewriteProjection::make(in);
    EXPECT_EQ(projection["phase"], wire);
    EXPECT_TRUE(NoteRewriteWire::projection(&projection)) << projection.dump();
  }
  Inputs hidden = proposedInputs();
  hidden.status.set(NoteRewritePhase::hidden, "", std::nullopt);
  const json projection = NoteRewriteProjection::make(hidden);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(projection, (json{{"phase", "HIDDEN"}}));
  EXPECT_TRUE(NoteRewriteWire::projection(&projection));
}

TEST(NoteRewriteProjection, ExpiredProposalOffersNoApply) {
  Inputs in = proposedInputs();
  // Taken before the deadline passes, to show that expiry alone removes the offer.
  EXPECT_EQ(NoteRewriteProjection::make(in)["canApply"], true);
  in.proposalExpired = true;
  const json projection = NoteRewriteProjection::make(in);
  EXPECT_EQ(projection["canApply"], false);
  EXPECT_EQ(projection["message"],
            "変更案の有効期限が切れました。もう一度編集を依頼してください。");
  // The phase is still PROPOSED, so the expired proposal can be discarded.
  EXPECT_EQ(projection["canCancel"], true);
}

// canCancel has two sources. A running task shuts the one for proposed and failed rewrites, while
// canStop, which ignores taskRunning, still opens it for a rewrite being prepared or generated.
TEST(NoteRewriteProjection, RunningTaskOffersNothingButStop) {
  Inputs in = proposedInputs();
  in.taskRunning = true;
  json projection = NoteRewriteProjection::make(in);
  EXPECT_EQ(projection["canApply"], false);
  EXPECT_EQ(projection["canCancel"], false);
  in.status.set(NoteRewritePhase::generating, "作成しています。", "GENERATION");
  projection = NoteRewriteProjection::make(in);
  EXPECT_EQ(projection["canCancel"], true) << "the stop button stops generation";
  // A pending supersession closes canStop, and the running task already closes the other source,
  // so nothing is left to offer.
  in.pendingSupersession = true;
  EXPECT_EQ(NoteRewriteProjection::make(in)["canCancel"], false);
}

TEST(NoteRewriteProjection, UndoOnlyOnACleanAppliedRewrite) {
  Inputs in = proposedInputs();
  in.status.set(NoteRewritePhase::applied, "ノートに変更を反映しました。", std::nullopt);
  in.knownSaved = true;
  in.undoStateMatches = true;
  // The baseline has every undo condition met; each copy below breaks exactly one of them.
  EXPECT_EQ(NoteRewriteProjection::make(in)["canUndo"], true);
  Inputs held = in;
  held.identityHeld = true;
  Inputs moved = in;
  moved.undoStateMatches = false;
  // No error code is set here: the stage alone must be enough to withhold undo.
  Inputs releasing = in;
  releasing.status.set(NoteRewritePhase::applied, "反映しました。", "RELEASE");
  for (const Inputs& other : {held, moved, releasing})
    EXPECT_EQ(NoteRewriteProjection::make(other)["canUndo"], false);
}

TEST(NoteRewriteProjection, RetryReleaseNeedsTheHeldInputAndItsFailure) {
  Inputs in = proposedInputs();
  in.status.set(NoteRewritePhase::applied, "", std::nullopt);
  // fail is the way to get the error code and stage into the status, but with unknown false it
  // also moves the phase to failed.
  in.status.fail(std::make_exception_ptr(NoteRewriteDomainFailure(
                     "NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED", "入力の再開を確認できません。")),
                 "RELEASE", false);
  // The phase is written directly because set would clear the error code that the retry depends
  // on.
  in.status.phase = NoteRewritePhase::applied;
  in.identityHeld = true;
  in.knownSaved = true;
  json projection = NoteRewriteProjection::make(in);
  EXPECT_EQ(projection["canRetryInputRelease"], true);
  EXPECT_EQ(projection["canLoadLatest"], true);
  // A blocked release overrides everything else that speaks for a retry.
  in.releaseBlocked = true;
  EXPECT_EQ(NoteRewriteProjection::make(in)["canRetryInputRelease"], false);
}

// Drives the projection's inputs the way the coordinator changes them and
// checks every projection against the chat's wire rule.
TEST(NoteRewriteProjection, EveryProjectionOfRandomCommandsPassesTheWire) {
  // UNKNOWN and FAILED are missing because set is not how they arise here; the walk reaches them
  // through fail in case 1, which also gives them an error.
  const std::vector<std::pair<NoteRewritePhase, std::optional<std::string>>> sets = {
      {NoteRewritePhase::hidden, std::nullopt},   {NoteRewritePhase::preparing, "TARGET"},
      {NoteRewritePhase::preparing, "INTENT"},    {NoteRewritePhase::generating, "GENERATION"},
      {NoteRewritePhase::proposed, std::nullopt}, {NoteRewritePhase::applying, "APPLY"},
      {NoteRewritePhase::applied, std::nullopt},  {NoteRewritePhase::applied, "PUBLISH"},
      {NoteRewritePhase::applied, "RELEASE"},     {NoteRewritePhase::canceled, std::nullopt},
  };
  const std::vector<std::string> stages = {"TARGET", "GENERATION", "INTENT",
                                           "APPLY",  "PUBLISH",    "RELEASE"};
  // The mix covers fail's paths: bare HTTP statuses, codes with and without a request id, the two
  // domain codes that canRetryInputRelease looks for, and an exception of no special type.
  const std::vector<std::exception_ptr> errors = {
      std::make_exception_ptr(HTTPFailure(503)),
      std::make_exception_ptr(HTTPFailure(409, "VERSION_CONFLICT", kOperation)),
      std::make_exception_ptr(HTTPFailure(409, "MEETING_VERSION_CONFLICT")),
      std::make_exception_ptr(
          NoteRewriteDomainFailure("NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED", "未確認です。")),
      std::make_exception_ptr(
          NoteRewriteDomainFailure("NOTE_REWRITE_PUBLICATION_UNCONFIRMED", "未確認です。")),
      std::make_exception_ptr(std::runtime_error("lost")),
  };
  // The fixed seed repeats the same walk on each run with the same standard library, so a reported
  // run and step can be reached again.
  std::mt19937 random(20261218);
  // Gives an index from 0 to size - 1. size must be at least 1, as 0 would wrap around.
  auto pick = [&random](std::size_t size) {
    return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
  };
  for (int run = 0; run < 150; ++run) {
    // Each run starts over from a hidden rewrite, and its 40 steps build on one another. With 150
    // runs that makes 6000 projections.
    Inputs in = proposedInputs();
    in.status.set(NoteRewritePhase::hidden, "", std::nullopt);
    for (int step = 0; step < 40; ++step) {
      switch (pick(9)) {
        // The braces are required: a later case label may not jump over the initialised binding.
        case 0: {
          const auto& [phase, stage] = sets[pick(sets.size())];
          in.status.set(phase, "状態です。", stage);
          break;
        }
        case 1: {
          const std::string& stage = stages[pick(stages.size())];
          const bool unknown = pick(2) == 1;
          // Error, stage and unknown are drawn independently, so pairs such as a refused version
          // in TARGET turn up as well.
          in.status.fail(errors[pick(errors.size())], stage, unknown);
          // An unknown stop forgets its task.
          if (unknown && stage == "INTENT") in.taskRunning = false;
          break;
        }
        case 2:
          // A reconcile starts only from UNKNOWN. Replaying a stop whose
          // outcome is unknown must show that it is stopping again, whatever
          // started the stop: left UNKNOWN with its task running, it would
          // offer no reconcile, which the chat refuses for a stop.
          if (in.status.phase == NoteRewritePhase::unknown && !in.taskRunning) {
            in.taskRunning = true;
            if (in.cancelOnly || in.pendingSupersession || in.status.stage == "INTENT")
              in.status.set(NoteRewritePhase::preparing, "確認しています。", "INTENT");
          } else if (in.status.phase != NoteRewritePhase::unknown) {
            // A task starts or ends without a change of phase. UNKNOWN with a task still running
            // takes neither branch and stays as it is.
            in.taskRunning = !in.taskRunning;
          }
          break;
        case 3:
          in.identityHeld = !in.identityHeld;
          break;
        // knownSaved is drawn apart from dispatched, so saved without dispatched and the reverse
        // both occur.
        case 4:
          in.dispatched = !in.dispatched;
          in.knownSaved = pick(2) == 1;
          break;
        case 5:
          in.releaseBlocked = !in.releaseBlocked;
          in.cancelOnly = pick(2) == 1;
          break;
        case 6:
          in.pendingHistory = !in.pendingHistory;
          in.pendingSupersession = pick(2) == 1;
          break;
        case 7:
          in.reviewOpen = !in.reviewOpen;
          in.proposalExpired = pick(2) == 1;
          in.undoStateMatches = pick(2) == 1;
          break;
        case 8:
          // Id and version come and go together; the version is 1 to 5.
          if (pick(2) == 1) {
            in.candidateID.reset();
            in.candidateVersion.reset();
          } else {
            in.candidateID = kCandidate;
            in.candidateVersion = 1 + static_cast<std::int64_t>(pick(5));
          }
          in.targetMode = pick(2) == 1 ? "RANGE" : "WHOLE_NOTE";
          break;
      }
      const json projection = NoteRewriteProjection::make(in);
      // ASSERT ends the test at the first rejected object, and the message gives the step and the
      // full JSON to replay it from.
      ASSERT_TRUE(NoteRewriteWire::projection(&projection))
          << "run " << run << " step " << step << ": " << projection.dump();
    }
  }
}

}  // namespace
}  // namespace norvale
