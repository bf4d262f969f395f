// The summary side the panel shows when it opens or refreshes: the summary
// model catalogue with the user's choice, and the meeting's latest summary
// job, whose observation resumes.

#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/RecordingDiagnostics.h"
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
  if (summary_->endDispatch) co_return;
  if (summary_->endApplyIntent) {
    if (summary_->endApplyActive) co_return;
    const EndSummaryCandidate candidate = summary_->endApplyIntent->candidate;
    summary_->endApplyActive = true;
    bool failed = false;
    try {
      auto reconcile = reconcileEndIntent(candidate);
      co_await std::move(reconcile);
    } catch (...) {
      failed = true;
    }
    summary_->endApplyActive = false;
    if (failed && acceptsEndSummary(candidate)) {
      status_ = "反映結果はまだ確認できません。同じ候補の結果確認を続けてください。";
      publish();
    }
    co_return;
  }
  summary_->restoreRevision += 1;
  const std::int64_t revision = summary_->restoreRevision;
  json reply;
  try {
    auto read = request("/v1/meetings/" + meetingID_ + "/summary-jobs/latest", "GET", std::nullopt,
                        std::nullopt, std::nullopt, e);
    reply = co_await std::move(read);
  } catch (...) {
    // A newer read or observation has taken over: this one's failure is
    // nobody's concern any more.
    if (summary_->restoreRevision != revision) co_return;
    throw;
  }
  if (summary_->restoreRevision != revision || summary_->endDispatch) co_return;
  const json* job = member(reply, "job");
  if (job != nullptr && job->is_null()) {
    if (summary_->jobTask) summary_->jobTask->cancel();
    summary_->jobTask.reset();
    summary_->observation.reset();
    summary_->observedJob.reset();
    summary_->candidate.reset();
    summary_->candidateJob.reset();
    summaryState_ = "IDLE";
    co_return;
  }
  const std::string* id = job != nullptr ? stringAt(*job, "id") : nullptr;
  const std::string* meeting = job != nullptr ? stringAt(*job, "meeting_id") : nullptr;
  if (id == nullptr || meeting == nullptr || *meeting != meetingID_)
    throw AudioCaptureFailure(Kind::invalidState);
  observeJob(std::string(*id), e, true, *job);
}

Task<void> NativeAudioFlowCoordinator::cacheGeneratedEnhancedRevision(std::int64_t e) {
  const std::optional<std::string> meetingPath = CapturePath::meeting(meetingID_);
  if (!meetingPath) co_return;
  const auto read = [this, e](std::string path) -> Task<json> {
    auto get = request(std::move(path), "GET", std::nullopt, std::nullopt, std::nullopt, e);
    json reply = co_await std::move(get);
    if (!current(e)) throw AudioCaptureFailure(Kind::staleEpoch);
    co_return reply;
  };
  try {
    const json latest = co_await read(*meetingPath + "/summary-jobs/latest");
    const json* job = member(latest, "job");
    if (job == nullptr || !job->is_object()) co_return;
    const std::string* jobID = stringAt(*job, "id");
    const std::string* candidateID = stringAt(*job, "candidate_id");
    if (!RecordingDiagnostics::stringEquals(*job, "state", "APPLIED") ||
        !RecordingDiagnostics::stringEquals(*job, "meeting_id", meetingID_) || !jobID ||
        !candidateID || !crypto::UUID::isCanonical(*jobID) ||
        !crypto::UUID::isCanonical(*candidateID))
      co_return;
    const std::string jobText = *jobID;
    const std::string candidateText = *candidateID;
    const json candidate = co_await read("/v1/summary-candidates/" + candidateText);
    const std::int64_t expected = summaryRevision(candidate, "expected_note_revision");
    const std::int64_t applied = summaryRevision(candidate, "current_note_revision");
    // The apply must have moved the note on by exactly one revision.
    if (expected >= kMaxSafeInteger || applied != expected + 1) co_return;
    if (!RecordingDiagnostics::stringEquals(candidate, "id", candidateText) ||
        !RecordingDiagnostics::stringEquals(candidate, "job_id", jobText) ||
        !RecordingDiagnostics::stringEquals(candidate, "meeting_id", meetingID_) ||
        !RecordingDiagnostics::stringEquals(candidate, "state", "APPLIED"))
      co_return;
    const json enhanced = co_await read(*meetingPath + "/notes/ENHANCED");
    if (summaryRevision(enhanced, "revision") == applied)
      summary_->generatedEnhancedRevision = applied;
  } catch (...) {
    // A cache only: a failed or odd read leaves the earlier value.
  }
}

}  // namespace norvale
