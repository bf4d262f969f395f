#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "features/recording/flows/RecordingFlows.h"
#include "features/summaries/rules/SummaryGenerationSlot.h"

namespace norvale {

class NativeAudioFlowCoordinator;

// What the shell's publication reads of the recording flow and its panel:
// the flow's facts and controls (its clock included), the panel's identity
// and mode, the transcript draft, the panel's state epoch and the summary
// generation the summary menu shows. A coordinator update that leaves all
// of them as they were changes nothing the shell shows, so it need not
// rebuild the shell's whole state; the panel gets its own state either way.
//
// A value; main thread only (it reads the coordinator).
struct RecordingShellFacts {
  std::optional<AudioFlowFacts> flow;
  std::optional<AudioPanelView> panel;
  bool transcriptDraft = false;
  std::int64_t panelEpoch = 0;
  SummaryGenerationSlot summaryGeneration;
  bool endApplyIntent = false;
  std::optional<std::string> pendingTemplate;

  static RecordingShellFacts of(RecordingFlows& flows, const NativeAudioFlowCoordinator* flow,
                                std::int64_t panelEpoch);
  // The same with the flow's facts already read (`facts`, flows.flowFacts()).
  static RecordingShellFacts of(RecordingFlows& flows, const NativeAudioFlowCoordinator* flow,
                                std::int64_t panelEpoch, std::optional<AudioFlowFacts> facts);

  // Exact: a value that changed only in a number's type is a change.
  bool operator==(const RecordingShellFacts& other) const;
};

}  // namespace norvale
