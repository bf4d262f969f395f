/*
 * Gathers what the shell shows of the recording into one value and compares two such values, so
 * that an update which changes none of it can be told apart. The flow's facts and the panel come
 * from RecordingFlows, the summary fields from the coordinator when there is one. Equality goes
 * field by field, with helpers for the optional flow and panel.
 */
#include "features/recording/glue/RecordingShellFacts.h"

#include <utility>

#include "base/json/SameJSON.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"

namespace norvale {

namespace {

bool sameFlow(const std::optional<AudioFlowFacts>& a, const std::optional<AudioFlowFacts>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  // The JSON goes through sameJSON because nlohmann's own == finds 1 and 1.0 equal, while this
  // comparison must count a change of number type.
  return a->valid == b->valid && a->pendingCaptureControl == b->pendingCaptureControl &&
         a->visibleCaptureState == b->visibleCaptureState && sameJSON(a->snapshot, b->snapshot) &&
         sameJSON(a->recordingSnapshot, b->recordingSnapshot);
}

bool samePanel(const std::optional<AudioPanelView>& a, const std::optional<AudioPanelView>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->identity == b->identity && a->mode == b->mode && a->web == b->web);
}

}  // namespace

RecordingShellFacts RecordingShellFacts::of(RecordingFlows& flows,
                                            const NativeAudioFlowCoordinator* flow,
                                            std::int64_t panelEpoch) {
  return of(flows, flow, panelEpoch, flows.flowFacts());
}

RecordingShellFacts RecordingShellFacts::of(RecordingFlows& flows,
                                            const NativeAudioFlowCoordinator* flow,
                                            std::int64_t panelEpoch,
                                            std::optional<AudioFlowFacts> flowFacts) {
  RecordingShellFacts facts;
  facts.flow = std::move(flowFacts);
  facts.panel = flows.panel();
  facts.transcriptDraft = flows.transcriptDraft();
  facts.panelEpoch = panelEpoch;
  // Without a coordinator the three summary fields keep their defaults, so a null flow is a valid
  // argument.
  if (flow) {
    facts.summaryGeneration = flow->summaryGenerationSnapshot();
    facts.endApplyIntent = flow->endApplyIntentStored();
    facts.pendingTemplate = flow->pendingSummaryTemplateID();
  }
  return facts;
}

// A field added to the struct must be added here too, or a change in it alone would compare as
// equal.
bool RecordingShellFacts::operator==(const RecordingShellFacts& other) const {
  return sameFlow(flow, other.flow) && samePanel(panel, other.panel) &&
         transcriptDraft == other.transcriptDraft && panelEpoch == other.panelEpoch &&
         summaryGeneration == other.summaryGeneration && endApplyIntent == other.endApplyIntent &&
         pendingTemplate == other.pendingTemplate;
}

}  // namespace norvale
