// The end-of-recording summary: the candidate the service made when a
// recording ended is written into the note exactly once, under one apply
// intent whose idempotency key and body are repeated until its outcome is
// known.

#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/json/BridgeValues.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// Shown when a summary is ready but has not been written, so the user has to look at the note
// first.
constexpr const char* kDeferred =
    "要約ができました。ノートへの反映前に、編集中の内容を確認してください。";

[[noreturn]] void stale() {
  throw AudioCaptureFailure(Kind::staleEpoch);
}
[[noreturn]] void unexpected() {
  throw AudioCaptureFailure(Kind::invalidState);
}

// Reads a required revision from a reply. A value that is missing, not an integer or outside 0 to
// kMaxSafeInteger throws invalidState, so callers can compare the result without testing for
// absence.
std::int64_t revision(const json& reply, std::string_view key) {
  const std::optional<std::int64_t> value = integer(member(reply, key), 0, kMaxSafeInteger);
  if (!value) unexpected();
  return *value;
}

}  // namespace

bool NativeAudioFlowCoordinator::endApplyIntentStored() const {
  return summary_->endApplyIntent.has_value();
}

// The gate for each step of an end summary. The candidate must match the stored offer by ticket,
// job and id, and no capture may be under way. The coroutines ask again after their awaits,
// because any of this can change while they are suspended.
bool NativeAudioFlowCoordinator::acceptsEndSummary(const EndSummaryCandidate& candidate) const {
  if (!valid_ || !canAct_()) return false;
  const auto& state = *summary_;
  if (!state.endCandidate || !(state.endCandidate->ticket == candidate.ticket)) return false;
  if (state.candidateJob != candidate.jobID || !state.candidate) return false;
  if (!RecordingDiagnostics::stringEquals(*state.candidate, "id", candidate.candidateID))
    return false;
  return state_ != CaptureFlowState::requestingPermission && state_ != CaptureFlowState::starting &&
         state_ != CaptureFlowState::recording && state_ != CaptureFlowState::networkWait &&
         state_ != CaptureFlowState::paused && state_ != CaptureFlowState::finalizing;
}

void NativeAudioFlowCoordinator::deferEndSummary(const EndSummaryCandidate& candidate) {
  // With an intent stored, a request may already have gone out, and a text saying that the summary
  // is not yet in the note could be false. The status is therefore left alone.
  if (!acceptsEndSummary(candidate) || summary_->endApplyIntent) return;
  status_ = kDeferred;
  publish();
}

// Asks the service what became of a stored intent. True means that the note holds the summary,
// false that the job still offers the candidate and the apply may be sent again. Anything else
// throws.
Task<bool> NativeAudioFlowCoordinator::reconcileEndIntent(EndSummaryCandidate candidate) {
  auto& state = *summary_;
  if (!acceptsEndSummary(candidate) || !state.endApplyIntent ||
      !(state.endApplyIntent->candidate.ticket == candidate.ticket)) {
    stale();
  }
  // An outcome confirmed earlier needs no further request.
  if (state.endApplyIntent->confirmed) co_return true;
  auto read = request("/v1/summary-jobs/" + candidate.jobID, "GET", std::nullopt, std::nullopt,
                      std::nullopt, epoch_);
  const json job = co_await std::move(read);
  if (!acceptsEndSummary(candidate) || !state.endApplyIntent ||
      !RecordingDiagnostics::stringEquals(job, "id", candidate.jobID) ||
      !RecordingDiagnostics::stringEquals(job, "meeting_id", meetingID_) ||
      !RecordingDiagnostics::stringEquals(job, "candidate_id", candidate.candidateID)) {
    unexpected();
  }
  // The intent is confirmed here without a revision, so confirmedSummaryRevision returns nothing
  // after this path even though the summary was applied.
  if (RecordingDiagnostics::stringEquals(job, "state", "APPLIED")) {
    state.endApplyIntent->confirmed = true;
    status_ = "反映済みの要約を確認しました。ノートを読み込み直してください。";
    co_return true;
  }
  if (RecordingDiagnostics::stringEquals(job, "state", "CANDIDATE")) co_return false;
  unexpected();
}

// Writes the candidate in four steps: settle an earlier intent, read the candidate again, read the
// note, then post the apply. True means that the summary is known to be in the note. Failures
// inside the steps are not thrown to the caller but turned into a status and false.
Task<bool> NativeAudioFlowCoordinator::performEndSummary(EndSummaryCandidate candidate,
                                                         std::function<void()> beforeDispatch) {
  auto& state = *summary_;
  if (!acceptsEndSummary(candidate) || state.endApplyActive) co_return false;
  // From here on, each way out has to call settle(), or the coordinator stays busy and later
  // applies are refused.
  state.endApplyActive = true;
  busy_ = true;
  publish();
  // Taken before the intent is created below; asked later, a first attempt would look like a retry
  // and be handled as one in the failure branches.
  const bool retry = state.endApplyIntent.has_value();
  // Written only by the last check before the apply leaves: it tells a
  // failure before sending from an outcome that is not known.
  auto dispatched = std::make_shared<bool>(false);
  const auto check = [&beforeDispatch] {
    if (beforeDispatch) beforeDispatch();
  };
  const auto settle = [this, &state] {
    state.endApplyActive = false;
    busy_ = false;
    publish();
  };

  std::exception_ptr failure;
  try {
    check();
    const CancellationToken cancellation = co_await currentCancellation();
    if (!valid_ || !canAct_() || cancellation.isCancelled()) stale();
    if (retry) {
      auto reconcile = reconcileEndIntent(candidate);
      const bool applied = co_await std::move(reconcile);
      if (applied) {
        check();
        settle();
        co_return true;
      }
    }
    // A summary of prepared editor input goes in only while the editor
    // still holds exactly that input.
    if (candidate.inputOperation && !enhanceInputCurrent(*candidate.inputOperation)) stale();

    auto readCandidate = request("/v1/summary-candidates/" + candidate.candidateID, "GET",
                                 std::nullopt, std::nullopt, std::nullopt, epoch_);
    const json offered = co_await std::move(readCandidate);
    check();
    // The fresh copy must still be available and fit the note. With an expected revision of 7,
    // both revisions in the reply must be 7; a current revision of 8 means that the note has moved
    // on.
    if (!acceptsEndSummary(candidate) ||
        !RecordingDiagnostics::stringEquals(offered, "id", candidate.candidateID) ||
        !RecordingDiagnostics::stringEquals(offered, "job_id", candidate.jobID) ||
        !RecordingDiagnostics::stringEquals(offered, "meeting_id", meetingID_) ||
        !RecordingDiagnostics::stringEquals(offered, "state", "AVAILABLE") ||
        revision(offered, "expected_note_revision") != candidate.expectedRevision ||
        revision(offered, "current_note_revision") != candidate.expectedRevision) {
      unexpected();
    }
    const std::int64_t checked = candidate.expectedRevision;

    auto readNote = request("/v1/meetings/" + meetingID_ + "/notes/ENHANCED", "GET", std::nullopt,
                            std::nullopt, std::nullopt, epoch_);
    const json note = co_await std::move(readNote);
    check();
    const auto noteRevision = integer(member(note, "revision"), 0, kMaxSafeInteger);
    const json* blocks = member(note, "blocks");
    bool blocksReadable = blocks && blocks->is_array();
    if (blocksReadable) {
      for (const json& block : *blocks) blocksReadable = blocksReadable && block.is_object();
    }
    // A note with content is overwritten only when the user asked for this
    // summary or the content is the system's own last summary.
    const bool foreignContent = !candidate.explicitlyRequested && blocksReadable &&
                                !blocks->empty() && state.generatedEnhancedRevision != checked;
    // A missing note revision is an empty optional, which is unequal to any number, so it defers
    // the summary as well.
    if (noteRevision != checked || !blocksReadable || foreignContent) {
      deferEndSummary(candidate);
      settle();
      co_return false;
    }

    // A retry keeps the stored intent with its key and body, so the service sees the same request
    // again. A new key would make it a second, separate apply.
    if (!state.endApplyIntent) {
      state.endApplyIntent = NativeAudioFlowCoordinatorSummaryState::EndApplyIntent{
          candidate,
          crypto::UUID::random().lowercaseString(),
          {{"candidate_id", candidate.candidateID}, {"expected_note_revision", checked}},
          false,
          std::nullopt};
    }
    if (!(state.endApplyIntent->candidate.ticket == candidate.ticket)) stale();
    // These are copies because the stored intent can be reset or replaced while the request is
    // under way. The last check compares the key to notice that.
    const std::int64_t e = epoch_;
    const std::string key = state.endApplyIntent->key;
    const json body = state.endApplyIntent->body;
    // The revision comes from the body that is sent, so the reply is measured against the request
    // itself, on a retry too.
    const std::int64_t posted = body["expected_note_revision"].get<std::int64_t>();
    // Runs just before the request leaves. The flag is set last, so a throw from any check before
    // it still counts as not sent.
    auto lastCheck = [this, candidate, e, key, beforeDispatch, dispatched, &state] {
      if (!acceptsEndSummary(candidate) || epoch_ != e || !state.endApplyIntent ||
          state.endApplyIntent->key != key) {
        stale();
      }
      if (beforeDispatch) beforeDispatch();
      if (candidate.inputOperation && !enhanceInputCurrent(*candidate.inputOperation)) stale();
      *dispatched = true;
    };
    auto apply = summaryRequest("/v1/summary-jobs/" + candidate.jobID + "/apply", "POST", body, key,
                                e, std::move(lastCheck));
    const json reply = co_await std::move(apply);
    // The reply must name this job and candidate and a note revision exactly one higher: 7 posted,
    // 8 returned. The upper limit is tested first, so the sum stays within the accepted range.
    if (!acceptsEndSummary(candidate) ||
        !RecordingDiagnostics::stringEquals(reply, "job_id", candidate.jobID) ||
        !RecordingDiagnostics::stringEquals(reply, "candidate_id", candidate.candidateID) ||
        posted >= kMaxSafeInteger || revision(reply, "note_revision") != posted + 1) {
      unexpected();
    }
    state.endApplyIntent->confirmed = true;
    state.endApplyIntent->revision = posted + 1;
    // Remembered as the system's own content, so a later automatic summary may replace it as long
    // as the note stays at this revision.
    state.generatedEnhancedRevision = posted + 1;
    settle();
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }

  // The offer no longer stands, so its failure must not overwrite the status. Only the busy marks
  // are released.
  if (!valid_ || !acceptsEndSummary(candidate)) {
    settle();
    co_return false;
  }
  // Nothing was sent on a first attempt, so the intent can go. It has to go first, because
  // deferEndSummary does nothing while one is stored.
  if (!retry && !*dispatched) {
    state.endApplyIntent.reset();
    deferEndSummary(candidate);
  } else if (!retry &&
             RecordingDiagnostics::httpStatusIn(failure, {400, 401, 403, 404, 409, 410, 422})) {
    state.endApplyIntent.reset();
    if (state.candidate) (*state.candidate)["canApply"] = false;
    status_ = "要約の反映条件が変わりました。ノートと候補を確認してください。";
  } else if (!*dispatched && !state.endApplyIntent) {
    deferEndSummary(candidate);
  } else {
    status_ =
        "反映結果を確認できません。更新で結果を確認し、必要なら同じ候補の反映をもう一度選んでくださ"
        "い。";
  }
  settle();
  co_return false;
}

// Empty does not always mean unconfirmed: an intent confirmed by reading the job has no revision
// either.
std::optional<std::int64_t> NativeAudioFlowCoordinator::confirmedSummaryRevision(
    const EndSummaryCandidate& candidate) const {
  const auto& intent = summary_->endApplyIntent;
  if (!acceptsEndSummary(candidate) || !intent || !(intent->candidate.ticket == candidate.ticket) ||
      !intent->confirmed) {
    return std::nullopt;
  }
  return intent->revision;
}

void NativeAudioFlowCoordinator::finishEndSummary(const EndSummaryCandidate& candidate,
                                                  bool displayed) {
  auto& state = *summary_;
  if (!acceptsEndSummary(candidate) || !state.endApplyIntent ||
      !(state.endApplyIntent->candidate.ticket == candidate.ticket) ||
      !state.endApplyIntent->confirmed) {
    return;
  }
  // Once the note is displayed, the offer and its intent are removed together, so a second call
  // finds no candidate and does nothing. If it was not displayed, both stay: applying the same
  // candidate again finds the intent confirmed and returns true without another request.
  if (displayed) {
    state.recordingNotesFinished = true;
    savedSummaryAvailable_ = true;
    recordingNotesFailed_ = false;
    state.explicitEligibleJob.reset();
    state.endApplyIntent.reset();
    state.endCandidate.reset();
    state.candidate.reset();
    state.candidateJob.reset();
    summaryState_ = "IDLE";
    status_ = "要約をノートに反映して保存しました。";
  } else {
    status_ =
        "要約は反映済みですが、表示を更新できませんでした。反映操作でもう一度読み込み直してください"
        "。";
  }
  publish();
}

// Takes an apply command for the candidate of the stored intent and offers that candidate again.
// False means that the command was not taken here.
bool NativeAudioFlowCoordinator::retryEndApply(const json& payload) {
  auto& state = *summary_;
  if (!state.endApplyIntent || state.endApplyActive) return false;
  const json* id = member(payload, "candidateId");
  if (!id || !id->is_string() ||
      id->get_ref<const std::string&>() != state.endApplyIntent->candidate.candidateID) {
    return false;
  }
  // Set before the task starts, so a second command arriving in between is refused.
  state.endApplyActive = true;
  const EndSummaryCandidate candidate = state.endApplyIntent->candidate;
  // The pointer and the candidate are parameters, not captures: parameters live in the coroutine
  // frame, while captures would go with the temporary lambda.
  scope_.spawn([](NativeAudioFlowCoordinator* self, EndSummaryCandidate offer) -> Task<void> {
    // Cleared before the offer is made, because performEndSummary returns false at once while the
    // mark is set.
    self->summary_->endApplyActive = false;
    if (self->onEndSummaryCandidate) {
      auto application = self->onEndSummaryCandidate(std::move(offer));
      co_await std::move(application);
    }
  }(this, candidate));
  return true;
}

}  // namespace norvale

namespace norvale {

namespace {

// The service's summary was written: the panel's offer is done.
constexpr const char* kApplyPath = "/v1/summary-jobs/";

}  // namespace

Task<void> NativeAudioFlowCoordinator::refreshSummaryOutcomes(std::int64_t e) {
  if (summary_->endDispatch && summary_->endDispatch->pending) {
    auto read = refreshEndDispatch(summary_->endDispatch->token, e, false);
    co_await std::move(read);
  }
  // Tested after the await above, during which the epoch may have changed or an apply may have
  // started.
  if (!summary_->endApplyIntent || summary_->endApplyActive || !valid_ || epoch_ != e) co_return;
  // Keeps performEndSummary from starting while the job is being read. The mark is cleared below
  // on success and failure alike.
  summary_->endApplyActive = true;
  std::exception_ptr failure;
  try {
    auto reconcile = reconcileEndIntent(summary_->endApplyIntent->candidate);
    // The result is not needed: a confirmed apply is noted in the intent and the status, and a
    // candidate still on offer waits for the user's next command.
    co_await std::move(reconcile);
  } catch (...) {
    failure = std::current_exception();
  }
  summary_->endApplyActive = false;
  if (failure) summaryFailure(failure, e);
  publish();
}

void NativeAudioFlowCoordinator::applySummaryCommand(const json& payload) {
  if (retryEndApply(payload)) return;
  // An end-of-recording apply waits for its outcome: its own candidate goes
  // the way above, nothing else may write the note meanwhile.
  if (summary_->endApplyIntent || summary_->endApplyActive || busy_) return;
  // Set before the task is spawned, so a repeated command cannot start a second apply.
  busy_ = true;
  const std::int64_t e = epoch_;
  scope_.spawn([](NativeAudioFlowCoordinator* self, json request, std::int64_t e) -> Task<void> {
    std::exception_ptr failure;
    try {
      auto step = self->apply(std::move(request), e);
      co_await std::move(step);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    // After a change of epoch, busy_ may belong to newer work and is left alone.
    if (self->valid_ && self->epoch_ == e) {
      self->busy_ = false;
      self->publish();
    }
    self->summaryFailure(failure, e);
  }(this, payload, e));
}

// Applies the candidate on the user's command, without a stored intent. On success it clears busy_
// itself; when it throws, the task that started it does so.
Task<void> NativeAudioFlowCoordinator::apply(json payload, std::int64_t e) {
  failureStage_ = FailureStage::summary;
  auto& state = *summary_;
  const json* id = member(payload, "candidateId");
  if (!canApply_() || !id || !id->is_string() || !state.candidate ||
      !RecordingDiagnostics::stringEquals(*state.candidate, "id",
                                          id->get_ref<const std::string&>()) ||
      !state.candidateJob) {
    busy_ = false;
    publish();
    unexpected();
  }
  const std::string candidateID = id->get<std::string>();
  // Copied because the candidate and its job can be cleared during the awaits below.
  const std::string job = *state.candidateJob;

  auto readCandidate = request("/v1/summary-candidates/" + candidateID, "GET", std::nullopt,
                               std::nullopt, std::nullopt, e);
  const json offered = co_await std::move(readCandidate);
  if (!canApply_()) unexpected();
  // The expected revision comes from the candidate just read, not from the one kept in memory.
  const std::int64_t expected = revision(offered, "expected_note_revision");

  const std::string key = crypto::UUID::random().lowercaseString();
  const json body = {{"candidate_id", candidateID}, {"expected_note_revision", expected}};
  auto dispatched = std::make_shared<bool>(false);
  json reply;
  std::exception_ptr failure;
  try {
    auto post = summaryRequest(kApplyPath + job + "/apply", "POST", body, key, e,
                               [dispatched] { *dispatched = true; });
    reply = co_await std::move(post);
  } catch (...) {
    // Kept for later because a handler may not contain co_await, and an unclear outcome needs
    // another request.
    failure = std::current_exception();
  }
  std::optional<std::int64_t> confirmed;
  if (failure) {
    // The request may have reached the service with its answer lost: the
    // job tells whether the summary is in the note now.
    if (!*dispatched ||
        RecordingDiagnostics::httpStatusIn(failure, {400, 401, 403, 404, 409, 410, 422})) {
      std::rethrow_exception(failure);
    }
    const CancellationToken cancellation = co_await currentCancellation();
    if (cancellation.isCancelled() || !valid_ || epoch_ != e) std::rethrow_exception(failure);
    json settled;
    try {
      auto read = request(kApplyPath + job, "GET", std::nullopt, std::nullopt, std::nullopt, e);
      settled = co_await std::move(read);
    } catch (...) {
      // If the job cannot be read either, the failure of the apply is reported, not that of this
      // read.
      std::rethrow_exception(failure);
    }
    // Only an applied job with this very candidate turns the failure into a success. The revision
    // stays unknown then, so confirmed remains empty.
    if (!RecordingDiagnostics::stringEquals(settled, "state", "APPLIED") ||
        !RecordingDiagnostics::stringEquals(settled, "candidate_id", candidateID)) {
      std::rethrow_exception(failure);
    }
  } else {
    // The note was written even when the right to apply went away meanwhile:
    // what the service did is recorded either way.
    const auto noteRevision = integer(member(reply, "note_revision"), 0, kMaxSafeInteger);
    // A reply that does not fit leaves the revision unconfirmed but does not fail the apply. With
    // 7 expected, only 8 is accepted, and the limit test keeps the sum in range.
    if (noteRevision && RecordingDiagnostics::stringEquals(reply, "job_id", job) &&
        RecordingDiagnostics::stringEquals(reply, "candidate_id", candidateID) &&
        expected <= kMaxSafeInteger - 1 && *noteRevision == expected + 1) {
      confirmed = noteRevision;
    }
  }
  state.recordingNotesFinished = true;
  savedSummaryAvailable_ = true;
  recordingNotesFailed_ = false;
  state.candidate.reset();
  state.candidateJob.reset();
  summaryState_ = "IDLE";
  // Without a confirmed revision the old value stays. It will not match a newer note, so a later
  // automatic summary is deferred instead of overwriting the content.
  if (confirmed) state.generatedEnhancedRevision = confirmed;
  if (onAppliedSummary) onAppliedSummary(confirmed);
  // Published once with the finished summary while still busy, and again after busy_ is released.
  publish();
  busy_ = false;
  publish();
}

}  // namespace norvale
