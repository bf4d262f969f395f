/*
 * Decides from one set of panel facts whether a summary can be generated and which phase the panel
 * shows. generation() first finds out whether there is input, then whether acting on it is
 * allowed, and derives the phase from both. footer() starts from that result and hides it where a
 * resting slot has nothing new to offer. The rest are shared predicates and the JSON forms;
 * nothing is stored between calls.
 */
#include "features/summaries/rules/SummaryGenerationSlot.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "features/summaries/rules/SummaryPanelFacts.h"

namespace norvale {
namespace {

template <std::size_t N>
bool among(const std::string& value, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

constexpr std::array<std::string_view, 5> kRawInputStates = {"IDLE", "ERROR", "COMPLETED", "ENDED",
                                                             "PAUSED"};
// Lacks "PAUSED", unlike the list above: raw notes count as input during a pause, a saved
// transcript does not.
constexpr std::array<std::string_view, 4> kSavedTranscriptStates = {"IDLE", "ERROR", "COMPLETED",
                                                                    "ENDED"};
constexpr std::array<std::string_view, 6> kCaptureBusyStates = {
    "REQUESTING_PERMISSION", "RECORDING", "STARTING", "STOPPING", "FINALIZING", "NETWORK_WAIT"};

// An unset callback counts as "no"; calling an empty std::function would throw.
bool call(const std::function<bool()>& predicate) {
  return predicate && predicate();
}

bool jobActive(const SummaryPanelFacts& facts) {
  return facts.summaryState == "QUEUED" || facts.summaryState == "RUNNING";
}

// A missing reason is not ready either, so ownership must be known before anything is allowed.
bool ownerReady(const SummaryPanelFacts& facts) {
  return facts.recordingReason && *facts.recordingReason != "NOT_OWNER";
}

}  // namespace

nlohmann::json SummaryGenerationSlot::wire() const {
  return {{"phase", phase}, {"canGenerate", canGenerate}, {"action", action}};
}

bool SummaryGenerationSlot::acting(const SummaryPanelFacts& facts) {
  return facts.valid && call(facts.canAct);
}

bool SummaryGenerationSlot::hasNewFinishedRecording(const SummaryPanelFacts& facts) {
  return (facts.state == "COMPLETED" || facts.state == "ENDED") && facts.recordingStarted &&
         !facts.recordingNotesFinished;
}

bool SummaryGenerationSlot::writeUnsettled(const SummaryPanelFacts& facts) {
  return facts.enhancePreparing || facts.endApplyActive || facts.endApplyIntent ||
         facts.recordingGeneration || facts.endEligibleJob;
}

// Requires every fact that writeUnsettled() looks for to be clear, plus permission, ownership,
// access to both sources and no capture or job in progress.
bool SummaryGenerationSlot::inputsReady(const SummaryPanelFacts& facts) {
  return !facts.pendingCaptureControl && !facts.enhancePreparing && !facts.endApplyActive &&
         !facts.endApplyIntent && !facts.recordingGeneration && !facts.endEligibleJob &&
         call(facts.canGenerate) && ownerReady(facts) && facts.accessRaw &&
         facts.accessTranscript && !among(facts.state, kCaptureBusyStates) && !jobActive(facts);
}

SummaryGenerationSlot SummaryGenerationSlot::generation(const SummaryPanelFacts& facts) {
  const bool isActing = acting(facts);

  bool inputPresent = false;
  bool rawInput = false;
  // The order of these branches matters: meaningful raw notes win over a saved transcript, and
  // only they set rawInput, which selects the permission asked for below.
  if (facts.rawMeaningful && among(facts.state, kRawInputStates)) {
    inputPresent = rawInput = true;
  } else if (facts.summaryTranscriptAvailable && !facts.hasSessionInfo &&
             among(facts.state, kSavedTranscriptStates)) {
    inputPresent = true;
  } else {
    // A paused recording without raw notes arrives here and still counts as having input.
    inputPresent = facts.state == "PAUSED" || hasNewFinishedRecording(facts) ||
                   facts.recordingGeneration || facts.endApplyIntent || facts.endEligibleJob ||
                   (facts.hasCandidate && !facts.hasSessionInfo);
  }
  const bool active = jobActive(facts);

  const bool allowed = [&] {
    if (!isActing || facts.pendingCaptureControl || facts.enhancePreparing || facts.endApplyActive)
      return false;
    // Raw notes need canPrepareEnhance alone; other input needs both canGenerate and canApply.
    const bool permitted =
        rawInput ? call(facts.canPrepareEnhance) : call(facts.canGenerate) && call(facts.canApply);
    return permitted && facts.accessRaw && facts.accessTranscript && ownerReady(facts) &&
           inputPresent && !active;
  }();
  const bool blocked = !allowed;
  // Narrower than `allowed`: a busy panel can show "AVAILABLE" while canGenerate is false.
  const bool canGenerate = allowed && !facts.busy && !facts.generationActivity;

  std::string phase;
  // The first match wins, so work in progress hides an older failure: with enhancePreparing set
  // and summaryState "FAILED", the phase is "PREPARING". "FAILED" also comes before "BLOCKED", so
  // canGenerate alone tells whether a retry is possible.
  if (facts.enhancePreparing)
    phase = "PREPARING";
  else if (facts.endApplyActive)
    phase = "APPLYING";
  else if (active || facts.generationActivity)
    phase = "GENERATING";
  else if (!inputPresent)
    phase = "HIDDEN";
  else if (facts.recordingNotesFailed || facts.summaryState == "FAILED")
    phase = "FAILED";
  else if (blocked)
    phase = "BLOCKED";
  else
    phase = "AVAILABLE";

  return {std::move(phase), canGenerate, facts.rawMeaningful ? "ENHANCE" : "GENERATE"};
}

SummaryGenerationSlot SummaryGenerationSlot::footer(const SummaryPanelFacts& facts) {
  SummaryGenerationSlot slot = generation(facts);
  const bool resting =
      slot.phase == "AVAILABLE" || slot.phase == "BLOCKED" || slot.phase == "FAILED";
  // Only resting phases are hidden, so progress stays visible. A new finished recording, a pause
  // or a pending end step also keeps the slot shown.
  if (facts.savedSummaryAvailable != false && resting && !hasNewFinishedRecording(facts) &&
      facts.state != "PAUSED" && !facts.recordingGeneration && !facts.endApplyIntent &&
      !facts.endEligibleJob && !facts.endCandidate) {
    slot.phase = "HIDDEN";
    // Cleared along with the phase, because generation() may have left it true.
    slot.canGenerate = false;
  }
  return slot;
}

nlohmann::json SummaryGenerationSlot::candidateProjection(const nlohmann::json& candidate,
                                                          const SummaryPanelFacts& facts) {
  nlohmann::json copy = candidate;
  const auto own = candidate.find("canApply");
  // A missing or non-boolean "canApply" counts as false. The facts can only withdraw the
  // candidate's own permission, never grant one.
  const bool ownTrue = own != candidate.end() && own->is_boolean() && own->get<bool>();
  copy["canApply"] = ownTrue && !facts.pendingCaptureControl && call(facts.canApply);
  return copy;
}

}  // namespace norvale
