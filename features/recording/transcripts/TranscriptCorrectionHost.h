#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "features/recording/transcripts/AuthoritativeTranscriptPage.h"

namespace norvale {

// What a transcript correction asks of the recording flow that owns it.
// Main thread only; calls run synchronously and must not destroy the
// correction.
class TranscriptCorrectionHost {
 public:
  virtual ~TranscriptCorrectionHost() = default;

  // Whether the owner still acts for the panel.
  virtual bool correctionCurrent() = 0;
  // The owner's epoch; a draft begun in another one is void.
  virtual std::int64_t correctionEpoch() = 0;
  // Sends the revision request: body, idempotency key, and a guard to run
  // before sending and after the reply (throws to stop).
  virtual Task<nlohmann::json> sendRevision(nlohmann::json body, std::string key,
                                            std::function<void()> guard) = 0;
  // Reads the transcript again after a committed correction.
  virtual Task<void> refreshAfterCorrection() = 0;
  // Reads the rows of the selection again from the service.
  virtual Task<AuthoritativeTranscriptPage> readSelection(std::vector<std::string> ids) = 0;
  // Whether the panel's state with this "transcriptAuthoring" slot stays in
  // its bound.
  virtual bool admitsProjection(const nlohmann::json& slot) = 0;
  virtual void showCorrectionStatus(const std::string& line) = 0;
  // The draft or the correction's slot changed.
  virtual void correctionChanged() = 0;
  // The service refused the correction: the owner checks its access again.
  virtual void correctionForbidden() = 0;
};

}  // namespace norvale
