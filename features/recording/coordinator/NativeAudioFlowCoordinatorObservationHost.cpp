/*
 * Gives the code that follows a summary job its access to the coordinator: epoch checks, reads,
 * and the summary state the panel shows. A candidate on display and an end candidate on offer are
 * held apart in summary_, each tied to a job ID, so news of one job can be matched before it
 * clears anything. Most setters only write, and publish sends the result out.
 */
#include <nlohmann/json.hpp>

#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"
#include "features/recording/coordinator/RecordingSummaryHost.h"
#include "features/recording/coordinator/SummaryApply.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

void NativeAudioFlowCoordinator::ObservationHost::fence(
    std::int64_t e, const CancellationToken& cancellation) const {
  c_.fence(e, cancellation);
}

// Looks at the valid flag and the epoch alone and answers with a bool; fence also takes the
// cancellation token.
bool NativeAudioFlowCoordinator::ObservationHost::onEpoch(std::int64_t e) const {
  return c_.valid_ && c_.epoch_ == e;
}

Task<json> NativeAudioFlowCoordinator::ObservationHost::read(std::string path, std::int64_t e) {
  return c_.request(std::move(path), "GET", std::nullopt, std::nullopt, std::nullopt, e);
}

Task<void> NativeAudioFlowCoordinator::ObservationHost::sleepNS(std::uint64_t ns) {
  return c_.sleepNS(ns);
}

void NativeAudioFlowCoordinator::ObservationHost::followingJob(const std::string& job) {
  auto& offer = c_.summary_->endCandidate;
  // An offer belongs to one job, so following another job drops it, while following the same job
  // again keeps it.
  if (offer && offer->jobID != job) offer.reset();
}

void NativeAudioFlowCoordinator::ObservationHost::clearCandidate() {
  c_.summary_->candidate.reset();
  c_.summary_->candidateJob.reset();
}

void NativeAudioFlowCoordinator::ObservationHost::showCandidate(json record,
                                                                const std::string& job) {
  c_.summary_->candidate = std::move(record);
  c_.summary_->candidateJob = job;
}

void NativeAudioFlowCoordinator::ObservationHost::setSummaryState(SummaryProgress state) {
  c_.summaryState_ = state;
}

void NativeAudioFlowCoordinator::ObservationHost::setStatus(std::string status) {
  c_.status_ = std::move(status);
}

void NativeAudioFlowCoordinator::ObservationHost::publish() {
  c_.publish();
}

void NativeAudioFlowCoordinator::ObservationHost::offerSummaryReload() {
  c_.loadRetry_ = "SUMMARY";
}

bool NativeAudioFlowCoordinator::ObservationHost::endEligible(const std::string& job) const {
  // With no eligible job stored the comparison is false, whatever the job.
  return c_.endEligibleJob_ == job;
}

void NativeAudioFlowCoordinator::ObservationHost::jobEnded(const std::string& job) {
  c_.clearPendingSummaryObservation(job);
}

void NativeAudioFlowCoordinator::ObservationHost::summaryInNote(const std::string& job,
                                                                bool restored) {
  c_.clearPendingSummaryObservation(job);
  // The service says this job's summary is in the note: an end apply of it
  // whose reply was lost is settled, not left to block every later
  // summary write.
  if (c_.summaryApply_->settleByAppliedJob(job)) c_.summary_->endCandidate.reset();
  // A restored summary only clears the failure flag below; the finished and saved marks are set
  // for one that was not restored.
  if (!restored) {
    c_.summary_->recordingNotesFinished = true;
    c_.savedSummaryAvailable_ = true;
  }
  c_.recordingNotesFailed_ = false;
}

Task<void> NativeAudioFlowCoordinator::ObservationHost::offerEndCandidate(
    std::string job, std::string candidateID, std::int64_t expectedRevision) {
  auto& state = *c_.summary_;
  // The job's eligibility is used up here, before the suspension below, so endEligible no longer
  // answers true for it while the apply runs.
  c_.endEligibleJob_.reset();
  EndSummaryCandidate offer;
  offer.jobID = job;
  offer.candidateID = std::move(candidateID);
  offer.expectedRevision = expectedRevision;
  offer.explicitlyRequested = state.explicitEligibleJob == job;
  // The operation is attached only if the stored enhance input was for this same job.
  if (state.enhanceInput && state.enhanceJob == job)
    offer.inputOperation = state.enhanceInput->operation;
  // Stored as a copy before the host check and the move below: without a summary host the offer
  // still stands in endCandidate.
  state.endCandidate = offer;
  if (!c_.summaryHost_) co_return;
  auto application = c_.summaryHost_->applyEndSummary(std::move(offer));
  co_await std::move(application);
}

void NativeAudioFlowCoordinator::ObservationHost::observationFailed(std::exception_ptr error,
                                                                    std::int64_t e) {
  c_.summaryFailure(std::move(error), e);
}

}  // namespace norvale
