#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

struct SummaryPanelFacts;

// The note pane's generate or enhance footer as the recording coordinator
// derives it, {"phase", "canGenerate", "action"}, and the summary tests the
// panel's commands and state rest on. Recomputed on every read; pure
// functions of the facts (which may ask the facts' predicates); main thread.
struct SummaryGenerationSlot {
  // "PREPARING", "APPLYING", "GENERATING", "HIDDEN", "FAILED", "BLOCKED" or
  // "AVAILABLE".
  std::string phase;
  bool canGenerate = false;
  // "ENHANCE" with meaningful raw notes, else "GENERATE".
  std::string action;

  nlohmann::json wire() const;
  bool operator==(const SummaryGenerationSlot&) const = default;

  static SummaryGenerationSlot generation(const SummaryPanelFacts& facts);
  // The generation slot, hidden once a summary is saved (or may be) unless
  // something new exists to summarise.
  static SummaryGenerationSlot footer(const SummaryPanelFacts& facts);

  static bool inputsReady(const SummaryPanelFacts& facts);
  // A summary is being written into the note, or is about to be.
  static bool writeUnsettled(const SummaryPanelFacts& facts);
  static bool hasNewFinishedRecording(const SummaryPanelFacts& facts);
  // valid and canAct() (canAct is not asked of an invalid coordinator).
  static bool acting(const SummaryPanelFacts& facts);

  // The panel's copy of a candidate: its "canApply" is true only when the
  // candidate's own is the boolean true, no capture control is outstanding
  // and `canApply` holds.
  static nlohmann::json candidateProjection(const nlohmann::json& candidate,
                                            const SummaryPanelFacts& facts);
};

}  // namespace norvale
