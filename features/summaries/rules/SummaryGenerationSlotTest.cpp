/*
 * Checks the generate and enhance footer rules by starting from one panel where everything is
 * allowed and bending a few facts at a time. The phase table runs each bent panel through both
 * generation() and footer(), so a row shows where the two agree and where a saved summary hides
 * the footer alone. The remaining tests cover when the facts' predicates are asked, what blocks
 * the inputs, when a write counts as unsettled, and how a candidate's own "canApply" is narrowed.
 * No state is shared between tests, since each takes its own copy of the resting panel.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/summaries/rules/SummaryGenerationSlot.h"
#include "features/summaries/rules/SummaryPanelFacts.h"

namespace norvale {
namespace {

using nlohmann::json;

// A panel with a stored transcript, full rights and nothing in flight.
SummaryPanelFacts restingPanel() {
  SummaryPanelFacts facts;
  // The four predicates all answer yes, so a case that needs a refusal replaces just the one it is
  // about.
  facts.canAct = [] { return true; };
  facts.canGenerate = [] { return true; };
  facts.canApply = [] { return true; };
  facts.canPrepareEnhance = [] { return true; };
  facts.accessRaw = true;
  facts.accessTranscript = true;
  facts.recordingReason = "OK";
  facts.summaryTranscriptAvailable = true;
  // Set to false rather than left unset: an unknown saved summary hides the footer just as a saved
  // one does, and the resting panel has to show it.
  facts.savedSummaryAvailable = false;
  return facts;
}

// One row of the phase table: `change` is applied to a fresh resting panel, `slot` is what
// generation() must then give and `footer` what footer() must give.
struct SlotCase {
  const char* name;
  std::function<void(SummaryPanelFacts&)> change;
  SummaryGenerationSlot slot;
  SummaryGenerationSlot footer;
};

TEST(SummaryGenerationSlot, PhaseTable) {
  // Slots are written in the member order phase, canGenerate, action; these two serve the rows
  // whose action stays "GENERATE".
  const SummaryGenerationSlot available{"AVAILABLE", true, "GENERATE"};
  const SummaryGenerationSlot hidden{"HIDDEN", false, "GENERATE"};
  const std::vector<SlotCase> cases = {
      {"resting with a stored transcript", [](auto&) {}, available, available},
      {"raw notes while paused",
       [](auto& f) {
         // Pausing is enough for raw notes to become input even with a session present, and
         // meaningful notes turn the action into "ENHANCE".
         f.state = "PAUSED";
         f.hasSessionInfo = true;
         f.rawMeaningful = true;
       },
       {"AVAILABLE", true, "ENHANCE"},
       {"AVAILABLE", true, "ENHANCE"}},
      {"raw notes while paused, enhancement not preparable",
       [](auto& f) {
         // The action still reads "ENHANCE" when enhancement cannot be prepared: the refusal shows
         // in the phase and canGenerate, and does not fall back to "GENERATE" although a stored
         // transcript exists.
         f.state = "PAUSED";
         f.rawMeaningful = true;
         f.canPrepareEnhance = [] { return false; };
       },
       {"BLOCKED", false, "ENHANCE"},
       {"BLOCKED", false, "ENHANCE"}},
      {"raw notes while recording",
       [](auto& f) {
         // Differs from the paused row above in the state alone: while recording runs the slot is
         // hidden, yet the action is still derived from the notes.
         f.state = "RECORDING";
         f.hasSessionInfo = true;
         f.rawMeaningful = true;
       },
       {"HIDDEN", false, "ENHANCE"},
       {"HIDDEN", false, "ENHANCE"}},
      {"nothing to summarise", [](auto& f) { f.summaryTranscriptAvailable = false; }, hidden,
       hidden},
      {"readiness absent",
       [](auto& f) { f.recordingReason.reset(); },
       {"BLOCKED", false, "GENERATE"},
       {"BLOCKED", false, "GENERATE"}},
      {"not the owner",
       [](auto& f) { f.recordingReason = "NOT_OWNER"; },
       {"BLOCKED", false, "GENERATE"},
       {"BLOCKED", false, "GENERATE"}},
      {"no raw access",
       [](auto& f) { f.accessRaw = false; },
       {"BLOCKED", false, "GENERATE"},
       {"BLOCKED", false, "GENERATE"}},
      {"apply not allowed",
       [](auto& f) { f.canApply = [] { return false; }; },
       {"BLOCKED", false, "GENERATE"},
       {"BLOCKED", false, "GENERATE"}},
      {"busy",
       [](auto& f) { f.busy = true; },
       {"AVAILABLE", false, "GENERATE"},
       {"AVAILABLE", false, "GENERATE"}},
      {"generation in flight",
       [](auto& f) { f.generationActivity = true; },
       {"GENERATING", false, "GENERATE"},
       {"GENERATING", false, "GENERATE"}},
      {"job running",
       [](auto& f) { f.summaryState = "RUNNING"; },
       {"GENERATING", false, "GENERATE"},
       {"GENERATING", false, "GENERATE"}},
      {"job failed, nothing in flight",
       [](auto& f) { f.summaryState = "FAILED"; },
       {"FAILED", true, "GENERATE"},
       {"FAILED", true, "GENERATE"}},
      {"enhancement being prepared",
       [](auto& f) { f.enhancePreparing = true; },
       {"PREPARING", false, "GENERATE"},
       {"PREPARING", false, "GENERATE"}},
      {"end apply active",
       [](auto& f) {
         f.endApplyActive = true;
         f.endApplyIntent = true;
       },
       {"APPLYING", false, "GENERATE"},
       {"APPLYING", false, "GENERATE"}},
      {"capture control outstanding",
       [](auto& f) { f.pendingCaptureControl = true; },
       {"BLOCKED", false, "GENERATE"},
       {"BLOCKED", false, "GENERATE"}},
      {"coordinator invalid",
       [](auto& f) { f.valid = false; },
       {"BLOCKED", false, "GENERATE"},
       {"BLOCKED", false, "GENERATE"}},
      {"saved summary, nothing new", [](auto& f) { f.savedSummaryAvailable = true; }, available,
       hidden},
      {"saved summary unknown, nothing new", [](auto& f) { f.savedSummaryAvailable.reset(); },
       available, hidden},
      {"saved summary, failed",
       [](auto& f) {
         // Here the two functions part: generation() reports the failure and allows a retry, while
         // footer() stays hidden because a failure is not something new to summarise.
         f.savedSummaryAvailable = true;
         f.recordingNotesFailed = true;
       },
       {"FAILED", true, "GENERATE"},
       hidden},
      {"saved summary, paused",
       [](auto& f) {
         // With no stored transcript the resting panel would be hidden, so this row shows that a
         // paused recording counts both as input and as something new.
         f.savedSummaryAvailable = true;
         f.state = "PAUSED";
         f.summaryTranscriptAvailable = false;
       },
       available, available},
      {"saved summary, a new finished recording",
       [](auto& f) {
         // A completed session that was started supplies the input here, as the stored transcript
         // is switched off, and it also lifts the hiding caused by the saved summary.
         f.savedSummaryAvailable = true;
         f.state = "COMPLETED";
         f.hasSessionInfo = true;
         f.summaryTranscriptAvailable = false;
         f.recordingStarted = true;
       },
       available, available},
      {"saved summary, an end candidate held",
       [](auto& f) {
         // The stored transcript remains available in this row, so the held end candidate is
         // tested purely for bringing the footer back.
         f.savedSummaryAvailable = true;
         f.endCandidate = true;
       },
       available, available},
      {"a candidate without a session is input",
       [](auto& f) {
         // This row and the next differ only in hasSessionInfo, which decides whether a candidate
         // may stand in for the missing transcript.
         f.summaryTranscriptAvailable = false;
         f.hasCandidate = true;
       },
       available, available},
      {"a candidate during a session is not input",
       [](auto& f) {
         f.summaryTranscriptAvailable = false;
         f.hasCandidate = true;
         f.hasSessionInfo = true;
       },
       hidden, hidden},
  };
  // The facts are rebuilt for each row so that one row's changes cannot leak into the next, and
  // the trace puts the row's name into a failure message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto facts = restingPanel();
    c.change(facts);
    // The defaulted operator== compares phase, canGenerate and action together, so a right phase
    // with a wrong action still fails.
    EXPECT_EQ(SummaryGenerationSlot::generation(facts), c.slot);
    EXPECT_EQ(SummaryGenerationSlot::footer(facts), c.footer);
  }
}

TEST(SummaryGenerationSlot, AsksPredicatesOnlyWhenARuleNeedsThem) {
  auto facts = restingPanel();
  // The predicates count their calls through captured references; the comma expression increments
  // first and then answers true.
  int canActCalls = 0;
  int enhanceCalls = 0;
  facts.valid = false;
  facts.canAct = [&] { return ++canActCalls, true; };
  facts.canPrepareEnhance = [&] { return ++enhanceCalls, true; };
  SummaryGenerationSlot::generation(facts);
  EXPECT_EQ(canActCalls, 0);
  // The counter is not reset, so a total of 1 means the valid panel asked canAct exactly once,
  // however many rules depend on the answer.
  facts.valid = true;
  SummaryGenerationSlot::generation(facts);
  EXPECT_EQ(canActCalls, 1);
  // Without raw input the enhancement check is never asked.
  EXPECT_EQ(enhanceCalls, 0);
}

TEST(SummaryGenerationSlot, InputsReadyAndWriteUnsettled) {
  auto facts = restingPanel();
  EXPECT_TRUE(SummaryGenerationSlot::inputsReady(facts));
  EXPECT_FALSE(SummaryGenerationSlot::writeUnsettled(facts));
  // Each entry changes a single fact of the resting panel and must be enough by itself to make the
  // inputs not ready.
  const std::vector<std::pair<const char*, std::function<void(SummaryPanelFacts&)>>> blockers = {
      {"capture control", [](auto& f) { f.pendingCaptureControl = true; }},
      {"recording", [](auto& f) { f.state = "RECORDING"; }},
      {"network wait", [](auto& f) { f.state = "NETWORK_WAIT"; }},
      {"job queued", [](auto& f) { f.summaryState = "QUEUED"; }},
      {"not the owner", [](auto& f) { f.recordingReason = "NOT_OWNER"; }},
      {"no transcript access", [](auto& f) { f.accessTranscript = false; }},
      {"generation not allowed", [](auto& f) { f.canGenerate = [] { return false; }; }},
      {"end eligible job", [](auto& f) { f.endEligibleJob = true; }},
      {"end apply intent", [](auto& f) { f.endApplyIntent = true; }},
      {"recording generation", [](auto& f) { f.recordingGeneration = true; }},
      {"enhance preparing", [](auto& f) { f.enhancePreparing = true; }},
  };
  for (const auto& [name, change] : blockers) {
    SCOPED_TRACE(name);
    auto blocked = restingPanel();
    change(blocked);
    EXPECT_FALSE(SummaryGenerationSlot::inputsReady(blocked));
  }
  // A paused recording is accepted although "RECORDING" and "NETWORK_WAIT" are refused above.
  facts.state = "PAUSED";
  EXPECT_TRUE(SummaryGenerationSlot::inputsReady(facts));
  // An eligible end job alone makes the write unsettled, before any apply intent is set.
  facts.endEligibleJob = true;
  EXPECT_TRUE(SummaryGenerationSlot::writeUnsettled(facts));
}

TEST(SummaryGenerationSlot, CandidateCanApplyOnlyWhenEverythingAllows) {
  auto facts = restingPanel();
  const json candidate = {{"id", "c"}, {"text", "t"}, {"canApply", true}};
  EXPECT_EQ(SummaryGenerationSlot::candidateProjection(candidate, facts)["canApply"], true);
  // The candidate's own flag stays true here and below, so the false result can come only from the
  // panel's facts, tested one at a time.
  facts.pendingCaptureControl = true;
  EXPECT_EQ(SummaryGenerationSlot::candidateProjection(candidate, facts)["canApply"], false);
  facts.pendingCaptureControl = false;
  facts.canApply = [] { return false; };
  EXPECT_EQ(SummaryGenerationSlot::candidateProjection(candidate, facts)["canApply"], false);
  facts.canApply = [] { return true; };
  // The facts allow everything again, so these values fail for their type: 1 and "true" are not
  // taken as the boolean true, and null counts as no permission.
  for (const json& own : {json(1), json(nullptr), json("true")}) {
    json odd = candidate;
    odd["canApply"] = own;
    EXPECT_EQ(SummaryGenerationSlot::candidateProjection(odd, facts)["canApply"], false);
  }
  // A candidate without the key still gets "canApply" false in the copy, and its other fields pass
  // through unchanged.
  json missing = candidate;
  missing.erase("canApply");
  auto copy = SummaryGenerationSlot::candidateProjection(missing, facts);
  EXPECT_EQ(copy["canApply"], false);
  EXPECT_EQ(copy["text"], "t");
}

}  // namespace
}  // namespace norvale
