#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "features/recording/coordinator/EndSummaryCandidate.h"

namespace norvale {

// What the application does with a recording flow's summaries: it follows
// each new summary job of the meeting, writes an end-of-recording candidate
// into the note and hears of each summary the panel's own apply wrote.
// Main thread only; called synchronously from inside the flow's operations,
// so it must not destroy the flow.
class RecordingSummaryHost {
 public:
  virtual ~RecordingSummaryHost() = default;

  // A summary job of the meeting was requested or found in an ended session.
  virtual void summaryJobStarted(const std::string& job) = 0;
  // Awaited with each end-of-recording candidate; the application writes it
  // into the note (the flow's performEndSummary) before it returns.
  virtual Task<void> applyEndSummary(EndSummaryCandidate candidate) = 0;
  // The confirmed note revision of a summary the panel's apply wrote, or
  // nothing when the reply did not confirm one.
  virtual void summaryApplied(std::optional<std::int64_t> revision) = 0;
};

}  // namespace norvale
