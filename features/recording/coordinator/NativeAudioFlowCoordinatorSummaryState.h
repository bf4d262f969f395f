#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/recording/coordinator/EndSummaryCandidate.h"
#include "features/summaries/rules/SummaryTemplateChoice.h"
#include "features/summaries/rules/SummaryTemplateCoordinator.h"

namespace norvale {

class NativeAudioFlowCoordinator;
class PanelTemplateEditing;

// The recording coordinator's summary side: the candidate on offer, what
// the end of a recording waits for, and the panel's generation.
// Private to the coordinator; main thread.
struct NativeAudioFlowCoordinatorSummaryState {
  std::optional<nlohmann::json> candidate;
  std::optional<std::string> candidateJob;
  std::optional<std::string> explicitEligibleJob;
  std::optional<EndSummaryCandidate> endCandidate;
  bool recordingNotesFinished = false;

  // The panel's generation.
  std::unique_ptr<SummaryTemplateCoordinator> templates;
  std::optional<crypto::UUID> generationActivity;
  std::optional<SummaryTemplateCoordinator::Ticket> generationTicket;

  // Notes from the recording (the note pane's footer and the panel's
  // finish-and-generate).
  struct EnhanceInput {
    std::string operation;
    std::optional<std::int64_t> rawRevision;
    std::function<bool()> current;
  };
  // A job request from the recording that may have reached the service:
  // sent again unchanged (same key, same body) until its outcome is known.
  struct RecordingGenerationIntent {
    std::string key;
    nlohmann::json body;
  };
  std::optional<EnhanceInput> enhanceInput;
  std::optional<std::string> enhanceJob;
  std::optional<RecordingGenerationIntent> recordingGeneration;
  bool enhancePreparing = false;
  bool rawMeaningful = false;
  bool summaryTranscriptAvailable = false;
  std::optional<SummaryTemplateChoice> generationChoice;
  bool generationChoiceKnown = false;
  bool preferFreshSummary = false;

  // The panel's template editor and the last of its entry failures shown.
  std::shared_ptr<PanelTemplateEditing> templateEditing;
  std::int64_t templateEntryFailureRevision = 0;
  // Held only here: what the editor is handed holds it weakly, so a call
  // after the coordinator is gone finds it expired.
  std::shared_ptr<NativeAudioFlowCoordinator*> self;
};

}  // namespace norvale
