/*
 * Lets summary dispatch reach into the coordinator through c_ without holding any state of its
 * own. Reads carry the caller's epoch e, and the plain setters change a field without showing it,
 * so publish() has to follow them. Creating a job and failing are full steps that go on to other
 * coordinator work.
 */
#include <nlohmann/json.hpp>

#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

bool NativeAudioFlowCoordinator::DispatchHost::current(std::int64_t e) const {
  return c_.current(e);
}

bool NativeAudioFlowCoordinator::DispatchHost::inputUnconfirmed() const {
  return c_.captureInputUnconfirmed_;
}

Task<json> NativeAudioFlowCoordinator::DispatchHost::read(std::string path, std::int64_t e) {
  return c_.request(std::move(path), "GET", std::nullopt, std::nullopt, std::nullopt, e);
}

Task<void> NativeAudioFlowCoordinator::DispatchHost::sleepNS(std::uint64_t ns) {
  return c_.sleepNS(ns);
}

void NativeAudioFlowCoordinator::DispatchHost::setSummaryState(SummaryProgress state) {
  c_.summaryState_ = state;
}

void NativeAudioFlowCoordinator::DispatchHost::setStatus(std::string status) {
  c_.status_ = std::move(status);
}

void NativeAudioFlowCoordinator::DispatchHost::recordingNotesFailed() {
  c_.recordingNotesFailed_ = true;
}

void NativeAudioFlowCoordinator::DispatchHost::publish() {
  c_.publish();
}

void NativeAudioFlowCoordinator::DispatchHost::jobCreated(const std::string& job, std::int64_t e,
                                                          bool explicitlyRequested) {
  // The explicit mark is replaced or cleared together with the job, so one left by an earlier job
  // cannot outlive it. Handoff and observation start after both are set.
  c_.endEligibleJob_ = job;
  if (explicitlyRequested) {
    c_.summary_->explicitEligibleJob = job;
  } else {
    c_.summary_->explicitEligibleJob.reset();
  }
  c_.handoffNewSummaryJob(job, e);
  c_.observeJob(job, e, false, std::nullopt);
  c_.publish();
}

void NativeAudioFlowCoordinator::DispatchHost::dispatchFailed(std::exception_ptr error,
                                                              std::int64_t e) {
  // No capture run is passed, so fail() cannot drop this error as belonging to an older run; its
  // epoch check still applies.
  c_.fail(std::move(error), e, FailureStage::summary, std::nullopt, false, true);
}

}  // namespace norvale
