/*
 * Lets the code that applies a summary work on the coordinator's own state through c_, with no
 * copy kept here, so an answer from one of the checks holds just until the coordinator next
 * changes. A caller tests epoch, admission and the offered candidate, sends its requests with the
 * epoch it started under, and then records the outcome through summaryWritten or summaryFailure.
 * The setters and summaryWritten change fields without calling publish, so the caller does that
 * itself once its changes are complete.
 */
#include <nlohmann/json.hpp>

#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"
#include "features/recording/coordinator/RecordingSummaryHost.h"
#include "features/recording/rules/RecordingDiagnostics.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

std::int64_t NativeAudioFlowCoordinator::ApplyHost::epoch() const {
  return c_.epoch_;
}

bool NativeAudioFlowCoordinator::ApplyHost::acting() const {
  return c_.valid_ && c_.admission_->canAct();
}

// Unlike acting, this ignores admission: it stays true for a matching epoch even while canAct
// refuses.
bool NativeAudioFlowCoordinator::ApplyHost::onEpoch(std::int64_t e) const {
  return c_.valid_ && c_.epoch_ == e;
}

bool NativeAudioFlowCoordinator::ApplyHost::current(std::int64_t e) const {
  return c_.current(e);
}

bool NativeAudioFlowCoordinator::ApplyHost::canApply() const {
  return c_.admission_->canApply();
}

// A state that isn't listed, such as error or stopping, gives false, so a newly added state counts
// as not holding the note until it gets a case here.
bool NativeAudioFlowCoordinator::ApplyHost::recordingHoldsNote() const {
  switch (c_.state_) {
    case CaptureFlowState::requestingPermission:
    case CaptureFlowState::starting:
    case CaptureFlowState::recording:
    case CaptureFlowState::networkWait:
    case CaptureFlowState::paused:
    case CaptureFlowState::finalizing:
      return true;
    default:
      return false;
  }
}

// Ticket, job and candidate id must all match, since the end candidate and the displayed candidate
// are stored separately and one can be cleared without the other.
bool NativeAudioFlowCoordinator::ApplyHost::offersEndCandidate(
    const EndSummaryCandidate& candidate) const {
  const auto& state = *c_.summary_;
  if (!state.endCandidate || !(state.endCandidate->ticket == candidate.ticket)) return false;
  if (state.candidateJob != candidate.jobID || !state.candidate) return false;
  return RecordingDiagnostics::stringEquals(*state.candidate, "id", candidate.candidateID);
}

// An empty result means either that another candidate or none is offered, or that the matching one
// has no job recorded.
std::optional<std::string> NativeAudioFlowCoordinator::ApplyHost::offeredJob(
    const std::string& candidateID) const {
  const auto& state = *c_.summary_;
  if (!state.candidate || !RecordingDiagnostics::stringEquals(*state.candidate, "id", candidateID))
    return std::nullopt;
  return state.candidateJob;
}

bool NativeAudioFlowCoordinator::ApplyHost::enhanceInputCurrent(
    const std::string& operation) const {
  return c_.enhanceInputCurrent(operation);
}

Task<json> NativeAudioFlowCoordinator::ApplyHost::request(std::string path, std::string method,
                                                          std::optional<json> body,
                                                          std::optional<std::string> key,
                                                          std::int64_t e) {
  return c_.request(std::move(path), std::move(method), std::move(body), std::move(key),
                    std::nullopt, e);
}

Task<json> NativeAudioFlowCoordinator::ApplyHost::summaryRequest(
    std::string path, std::string method, std::optional<json> body, std::optional<std::string> key,
    std::int64_t e, std::function<void()> beforeDispatch) {
  return c_.summaryRequest(std::move(path), std::move(method), std::move(body), std::move(key), e,
                           std::move(beforeDispatch));
}

bool NativeAudioFlowCoordinator::ApplyHost::busy() const {
  return c_.busy_;
}

void NativeAudioFlowCoordinator::ApplyHost::setBusy(bool busy) {
  c_.busy_ = busy;
}

void NativeAudioFlowCoordinator::ApplyHost::setStatus(std::string status) {
  c_.status_ = std::move(status);
}

void NativeAudioFlowCoordinator::ApplyHost::publish() {
  c_.publish();
}

void NativeAudioFlowCoordinator::ApplyHost::enterSummaryStage() {
  c_.failureStage_ = FailureStage::summary;
}

// Only the flag changes: the candidate and its job stay, so offeredJob still finds them by id.
void NativeAudioFlowCoordinator::ApplyHost::withdrawCandidate() {
  auto& candidate = c_.summary_->candidate;
  if (candidate) (*candidate)["canApply"] = false;
}

void NativeAudioFlowCoordinator::ApplyHost::summaryWritten(bool endOfRecording) {
  auto& state = *c_.summary_;
  state.recordingNotesFinished = true;
  c_.savedSummaryAvailable_ = true;
  c_.recordingNotesFailed_ = false;
  // After a summary written during the recording, the end candidate and eligible job survive, but
  // offersEndCandidate still answers false because the displayed candidate is cleared below.
  if (endOfRecording) {
    state.explicitEligibleJob.reset();
    state.endCandidate.reset();
  }
  state.candidate.reset();
  state.candidateJob.reset();
  c_.summaryState_ = SummaryProgress::idle;
}

// Without a summary host the candidate is dropped and the task completes normally, so completion
// alone doesn't prove that it was applied.
Task<void> NativeAudioFlowCoordinator::ApplyHost::handOn(EndSummaryCandidate candidate) {
  if (!c_.summaryHost_) co_return;
  auto application = c_.summaryHost_->applyEndSummary(std::move(candidate));
  co_await std::move(application);
}

void NativeAudioFlowCoordinator::ApplyHost::appliedSummary(std::optional<std::int64_t> revision) {
  if (c_.summaryHost_) c_.summaryHost_->summaryApplied(revision);
}

void NativeAudioFlowCoordinator::ApplyHost::summaryFailure(std::exception_ptr error,
                                                           std::int64_t e) {
  c_.summaryFailure(std::move(error), e);
}

}  // namespace norvale
