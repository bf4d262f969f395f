// The summary side the panel shows when it opens or refreshes: the summary
// model catalogue with the user's choice, and the meeting's latest summary
// job, whose observation resumes.

#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/json/BridgeValues.h"
#include "features/recording/coordinator/EndSummaryDispatch.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"
#include "features/recording/coordinator/SummaryApply.h"
#include "features/recording/coordinator/SummaryJobObservation.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

}  // namespace

bool NativeAudioFlowCoordinator::summarySideReadable() const {
  if (!access_.raw || !access_.transcript) return false;
  return !readiness_ || readiness_->recordingReason() != "NOT_OWNER";
}

Task<void> NativeAudioFlowCoordinator::loadSummarySide(std::int64_t e) {
  if (!summarySideReadable()) co_return;
  // The template side exists from here on, so the panel shows its slot.
  templates();
  auto models = refreshSummaryModels(e);
  co_await std::move(models);
  auto latest = restoreLatestSummary(e);
  co_await std::move(latest);
}

Task<void> NativeAudioFlowCoordinator::restoreLatestSummary(std::int64_t e) {
  const CancellationToken cancellation = co_await currentCancellation();
  fence(e, cancellation);
  if (endEligibleJob_) {
    observeJob(*endEligibleJob_, e, false, std::nullopt);
    co_return;
  }
  // Whatever the end of the recording started is followed by its own owner.
  if (endDispatch_->owned()) co_return;
  if (summaryApply_->intentStored()) {
    auto outcome = summaryApply_->restoreStoredOutcome();
    co_await std::move(outcome);
    co_return;
  }
  const std::int64_t revision = jobs_->overtake();
  json reply;
  try {
    auto read = request("/v1/meetings/" + meetingID_ + "/summary-jobs/latest", "GET", std::nullopt,
                        std::nullopt, std::nullopt, e);
    reply = co_await std::move(read);
  } catch (...) {
    // A newer read or observation has taken over: this one's failure is
    // nobody's concern any more.
    if (jobs_->revision() != revision) co_return;
    throw;
  }
  if (jobs_->revision() != revision || endDispatch_->owned()) co_return;
  const json* job = member(reply, "job");
  if (job != nullptr && job->is_null()) {
    jobs_->stop();
    summary_->candidate.reset();
    summary_->candidateJob.reset();
    summaryState_ = SummaryProgress::idle;
    co_return;
  }
  const std::string* id = job != nullptr ? stringAt(*job, "id") : nullptr;
  const std::string* meeting = job != nullptr ? stringAt(*job, "meeting_id") : nullptr;
  if (id == nullptr || meeting == nullptr || *meeting != meetingID_)
    throw AudioCaptureFailure(Kind::invalidState);
  observeJob(std::string(*id), e, true, *job);
}

}  // namespace norvale
