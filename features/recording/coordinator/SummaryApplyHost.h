#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "features/recording/coordinator/EndSummaryCandidate.h"

namespace norvale {

// What writing a summary into the note asks of the recording panel that
// offers it: its checks, the candidate on offer, the guarded requests, and
// the panel's busy mark, status line and summary slot. Main thread only.
class SummaryApplyHost {
 public:
  virtual ~SummaryApplyHost() = default;

  virtual std::int64_t epoch() const = 0;
  // Valid and allowed to act.
  virtual bool acting() const = 0;
  // Valid and still on epoch `e`, whether or not it may act.
  virtual bool onEpoch(std::int64_t e) const = 0;
  // Valid, on epoch `e` and allowed to act.
  virtual bool current(std::int64_t e) const = 0;
  virtual bool canApply() const = 0;
  // A recording is being set up, runs, is paused or is being finalized: no
  // summary of its meeting goes into the note meanwhile.
  virtual bool recordingHoldsNote() const = 0;
  // `candidate` is the end-of-recording offer the panel still shows.
  virtual bool offersEndCandidate(const EndSummaryCandidate& candidate) const = 0;
  // The job of the panel's candidate when that candidate is `candidateID`.
  virtual std::optional<std::string> offeredJob(const std::string& candidateID) const = 0;
  // The editor still holds the input prepared under `operation`.
  virtual bool enhanceInputCurrent(const std::string& operation) const = 0;

  // The guarded request of epoch `e` (staleEpoch once it no longer holds).
  virtual Task<nlohmann::json> request(std::string path, std::string method,
                                       std::optional<nlohmann::json> body,
                                       std::optional<std::string> key, std::int64_t e) = 0;
  // The guarded request with `beforeDispatch` run last before it leaves.
  virtual Task<nlohmann::json> summaryRequest(std::string path, std::string method,
                                              std::optional<nlohmann::json> body,
                                              std::optional<std::string> key, std::int64_t e,
                                              std::function<void()> beforeDispatch) = 0;

  virtual bool busy() const = 0;
  virtual void setBusy(bool busy) = 0;
  virtual void setStatus(std::string status) = 0;
  virtual void publish() = 0;
  // What fails from here on fails at the summary stage.
  virtual void enterSummaryStage() = 0;
  // The panel's candidate can no longer be applied as offered.
  virtual void withdrawCandidate() = 0;
  // A summary is in the note: the offer it came from is done, and with
  // `endOfRecording` the end of the recording's offer too. Publishes nothing.
  virtual void summaryWritten(bool endOfRecording) = 0;
  // Hands `candidate` to the application, which writes it into the note.
  virtual Task<void> handOn(EndSummaryCandidate candidate) = 0;
  // The panel's apply wrote a summary: the note revision the service
  // confirmed, or none.
  virtual void appliedSummary(std::optional<std::int64_t> revision) = 0;
  // Summary work of epoch `e` failed.
  virtual void summaryFailure(std::exception_ptr error, std::int64_t e) = 0;
};

}  // namespace norvale
