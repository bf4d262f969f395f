/*
 * Puts a generated summary into a meeting's note through the service, by two ways that share the
 * busy flag and the last known own revision. At the end of a recording, perform checks candidate
 * and note, stores an intent and posts it; the caller then asks confirmedRevision and reports the
 * display through finish. While an intent is stored its outcome counts as open: a retry, refresh
 * or restore asks the job through reconcile instead of posting blindly. The panel's applyCommand
 * runs only without such an intent and keeps none of its own. learnOwnSummaryRevision refills the
 * own revision from the service, which decides whether an unrequested summary may replace existing
 * content.
 */
#include "features/recording/coordinator/SummaryApply.h"

#include <memory>
#include <string_view>
#include <utility>

#include "base/async/Cancellation.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/recording/coordinator/SummaryApplyHost.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

constexpr const char* kDeferred =
    "要約ができました。ノートへの反映前に、編集中の内容を確認してください。";
constexpr const char* kJobsPath = "/v1/summary-jobs/";
constexpr const char* kCandidatesPath = "/v1/summary-candidates/";

[[noreturn]] void stale() {
  throw AudioCaptureFailure(Kind::staleEpoch);
}
[[noreturn]] void unexpected() {
  throw AudioCaptureFailure(Kind::invalidState);
}

// Throws invalidState unless the field holds an integer from 0 to kMaxSafeInteger, so callers can
// compare the result without a further check.
std::int64_t revision(const json& reply, std::string_view key) {
  const std::optional<std::int64_t> value = integer(member(reply, key), 0, kMaxSafeInteger);
  if (!value) unexpected();
  return *value;
}

// The refusals after which the service did not write the note and will
// not for this request.
bool refusedForGood(const std::exception_ptr& failure) {
  // A failure with another status, such as 500, or with none leaves the outcome open, and callers
  // must then ask the job.
  return RecordingDiagnostics::httpStatusIn(failure, {400, 401, 403, 404, 409, 410, 422});
}

}  // namespace

SummaryApply::SummaryApply(Environment environment, SummaryApplyHost& host, TaskScope& scope)
    : meetingID_(std::move(environment.meetingID)), host_(host), scope_(scope) {}

// --- The end of a recording's summary ---------------------------------------------

bool SummaryApply::accepts(const EndSummaryCandidate& candidate) const {
  // Asked again after each wait on the service, because the host may have moved on to another
  // candidate or a new recording while the coroutine was suspended.
  return host_.acting() && host_.offersEndCandidate(candidate) && !host_.recordingHoldsNote();
}

bool SummaryApply::matchesIntent(const EndSummaryCandidate& candidate) const {
  // Only the ticket is compared. The result is false without an intent, so a caller may
  // dereference intent_ once this returned true.
  return intent_ && intent_->candidate.ticket == candidate.ticket;
}

void SummaryApply::defer(const EndSummaryCandidate& candidate) {
  // Stays silent while an intent is stored, since the message would claim that nothing was applied
  // yet. A caller that wants it shown must reset the intent first, as perform does.
  if (!accepts(candidate) || intent_) return;
  host_.setStatus(kDeferred);
  host_.publish();
}

Task<bool> SummaryApply::reconcile(EndSummaryCandidate candidate) {
  // Returns true when the summary is in the note and false when the job still waits as a
  // candidate; every other answer throws. The candidate is taken by value so that it lives in the
  // coroutine frame across the request.
  if (!accepts(candidate) || !matchesIntent(candidate)) stale();
  if (intent_->confirmed) co_return true;
  auto read =
      host_.request(kJobsPath + candidate.jobID, "GET", std::nullopt, std::nullopt, host_.epoch());
  const json job = co_await std::move(read);
  // The intent is looked at again because it is used after the wait, and all three ids must match
  // so that an answer about another job cannot confirm this one.
  if (!accepts(candidate) || !intent_ ||
      !RecordingDiagnostics::stringEquals(job, "id", candidate.jobID) ||
      !RecordingDiagnostics::stringEquals(job, "meeting_id", meetingID_) ||
      !RecordingDiagnostics::stringEquals(job, "candidate_id", candidate.candidateID)) {
    unexpected();
  }
  if (RecordingDiagnostics::stringEquals(job, "state", "APPLIED")) {
    // The job's answer is not read for a revision, so the intent's revision stays empty and
    // confirmedRevision returns nullopt after this way of confirming.
    intent_->confirmed = true;
    host_.setStatus("反映済みの要約を確認しました。ノートを読み込み直してください。");
    co_return true;
  }
  if (RecordingDiagnostics::stringEquals(job, "state", "CANDIDATE")) co_return false;
  unexpected();
}

Task<bool> SummaryApply::perform(EndSummaryCandidate candidate,
                                 std::function<void()> beforeDispatch) {
  // True means the service holds the summary in the note. Failures inside the steps below end as a
  // status text and false, not as an exception. Nothing suspends between this test and setting
  // active_, so a second call cannot slip in.
  if (!accepts(candidate) || active_) co_return false;
  active_ = true;
  host_.setBusy(true);
  host_.publish();
  // Taken before the steps below can create an intent, so the failure handling can tell one left
  // by an earlier call from one made here.
  const bool retry = intent_.has_value();
  // Written only by the last check before the apply leaves: it tells a
  // failure before sending from an outcome that is not known.
  auto dispatched = std::make_shared<bool>(false);
  const auto check = [&beforeDispatch] {
    if (beforeDispatch) beforeDispatch();
  };
  // Each return below must call this first; otherwise active_ stays set and later applies,
  // refreshes and hand-ons are refused.
  const auto settle = [this] {
    active_ = false;
    host_.setBusy(false);
    host_.publish();
  };

  std::exception_ptr failure;
  try {
    check();
    const CancellationToken cancellation = co_await currentCancellation();
    if (!host_.acting() || cancellation.isCancelled()) stale();
    // An earlier attempt may already have written the note, so the job is asked before anything is
    // posted again. If it is still a candidate, the steps below run once more with the stored
    // intent.
    if (retry) {
      auto reconciling = reconcile(candidate);
      const bool applied = co_await std::move(reconciling);
      if (applied) {
        check();
        settle();
        co_return true;
      }
    }
    // A summary of prepared editor input goes in only while the editor
    // still holds exactly that input.
    if (candidate.inputOperation && !host_.enhanceInputCurrent(*candidate.inputOperation)) stale();

    auto readCandidate = host_.request(kCandidatesPath + candidate.candidateID, "GET", std::nullopt,
                                       std::nullopt, host_.epoch());
    const json offered = co_await std::move(readCandidate);
    check();
    // Both revisions must equal the one the candidate was offered with. With 7 expected and 8
    // current, the note has changed since the summary was made, and the apply stops before
    // sending.
    if (!accepts(candidate) ||
        !RecordingDiagnostics::stringEquals(offered, "id", candidate.candidateID) ||
        !RecordingDiagnostics::stringEquals(offered, "job_id", candidate.jobID) ||
        !RecordingDiagnostics::stringEquals(offered, "meeting_id", meetingID_) ||
        !RecordingDiagnostics::stringEquals(offered, "state", "AVAILABLE") ||
        revision(offered, "expected_note_revision") != candidate.expectedRevision ||
        revision(offered, "current_note_revision") != candidate.expectedRevision) {
      unexpected();
    }
    const std::int64_t checked = candidate.expectedRevision;

    auto readNote = host_.request("/v1/meetings/" + meetingID_ + "/notes/ENHANCED", "GET",
                                  std::nullopt, std::nullopt, host_.epoch());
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
                                !blocks->empty() && ownRevision_ != checked;
    // A missing or unreadable revision compares unequal to checked and so defers too. On a retry
    // the stored intent keeps defer silent.
    if (noteRevision != checked || !blocksReadable || foreignContent) {
      defer(candidate);
      settle();
      co_return false;
    }

    // Stored before the post, so that a lost answer leaves the key and body behind. A retry keeps
    // the existing intent and sends the same key and body again.
    if (!intent_) {
      intent_ =
          Intent{candidate,
                 crypto::UUID::random().lowercaseString(),
                 {{"candidate_id", candidate.candidateID}, {"expected_note_revision", checked}},
                 false,
                 std::nullopt};
    }
    if (!matchesIntent(candidate)) stale();
    // Epoch, key and body are copied because the intent may change during the wait; lastCheck
    // compares the copies with the live state.
    const std::int64_t e = host_.epoch();
    const std::string key = intent_->key;
    const json body = intent_->body;
    const std::int64_t posted = body["expected_note_revision"].get<std::int64_t>();
    // Handed to the host to run before sending. The flag is set last, so a throw from an earlier
    // check leaves it false and the failure counts as not sent. The editor input is compared after
    // beforeDispatch, so a change made there is still noticed.
    auto lastCheck = [this, candidate, e, key, beforeDispatch, dispatched] {
      if (!accepts(candidate) || host_.epoch() != e || !intent_ || intent_->key != key) stale();
      if (beforeDispatch) beforeDispatch();
      if (candidate.inputOperation && !host_.enhanceInputCurrent(*candidate.inputOperation))
        stale();
      *dispatched = true;
    };
    auto post = host_.summaryRequest(kJobsPath + candidate.jobID + "/apply", "POST", body, key, e,
                                     std::move(lastCheck));
    const json reply = co_await std::move(post);
    // The apply must move the note on by exactly one: with 7 posted, only 8 is accepted. The upper
    // bound is tested first so that the addition stays in range.
    if (!accepts(candidate) ||
        !RecordingDiagnostics::stringEquals(reply, "job_id", candidate.jobID) ||
        !RecordingDiagnostics::stringEquals(reply, "candidate_id", candidate.candidateID) ||
        posted >= kMaxSafeInteger || revision(reply, "note_revision") != posted + 1) {
      unexpected();
    }
    // The intent stays stored, now confirmed, until finish reports that the note was displayed.
    // The own revision lets the next unrequested summary replace this one.
    intent_->confirmed = true;
    intent_->revision = posted + 1;
    ownRevision_ = posted + 1;
    settle();
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }

  // Once the host no longer acts for this candidate, no status is shown and any stored intent is
  // left as it is.
  if (!host_.acting() || !accepts(candidate)) {
    settle();
    co_return false;
  }
  // On a first attempt that never left, the intent goes, so defer can speak and the next attempt
  // gets a fresh key.
  if (!retry && !*dispatched) {
    intent_.reset();
    defer(candidate);
  } else if (!retry && refusedForGood(failure)) {
    intent_.reset();
    host_.withdrawCandidate();
    host_.setStatus("要約の反映条件が変わりました。ノートと候補を確認してください。");
  } else if (!*dispatched && !intent_) {
    defer(candidate);
  } else {
    host_.setStatus(
        "反映結果を確認できません。更新で結果を確認し、必要なら同じ候補の反映をもう一度選んでくださ"
        "い。");
  }
  settle();
  co_return false;
}

std::optional<std::int64_t> SummaryApply::confirmedRevision(
    const EndSummaryCandidate& candidate) const {
  // An empty result has two meanings: not confirmed, or confirmed by the job without a known
  // revision.
  if (!accepts(candidate) || !matchesIntent(candidate) || !intent_->confirmed) return std::nullopt;
  return intent_->revision;
}

void SummaryApply::finish(const EndSummaryCandidate& candidate, bool displayed) {
  // Without a display the confirmed intent stays, so choosing the apply again makes perform return
  // true without a new request and the caller can try the loading again.
  if (!accepts(candidate) || !matchesIntent(candidate) || !intent_->confirmed) return;
  if (displayed) {
    intent_.reset();
    host_.summaryWritten(true);
    host_.setStatus("要約をノートに反映して保存しました。");
  } else {
    host_.setStatus(
        "要約は反映済みですが、表示を更新できませんでした。反映操作でもう一度読み込み直してください"
        "。");
  }
  host_.publish();
}

// --- The stored intent ----------------------------------------------------------------

std::optional<EndSummaryCandidate> SummaryApply::storedCandidate() const {
  if (!intent_) return std::nullopt;
  return intent_->candidate;
}

void SummaryApply::handOnStored() {
  if (!intent_ || active_) return;
  // Set before spawning so that a second call is refused until the task starts. The task clears it
  // before handOn, because perform refuses to run while it is set.
  active_ = true;
  // The lambda captures nothing and takes its values as parameters, which are copied into the
  // coroutine frame; captures would die with the temporary closure.
  scope_.spawn([](SummaryApply* self, EndSummaryCandidate offer) -> Task<void> {
    self->active_ = false;
    auto application = self->host_.handOn(std::move(offer));
    co_await std::move(application);
  }(this, intent_->candidate));
}

bool SummaryApply::handOnStoredFor(const json& payload) {
  // True means the command was for the stored candidate and has been taken over, so applyCommand
  // must do nothing more with it.
  if (!intent_ || active_) return false;
  const json* id = member(payload, "candidateId");
  if (!id || !id->is_string() ||
      id->get_ref<const std::string&>() != intent_->candidate.candidateID) {
    return false;
  }
  handOnStored();
  return true;
}

bool SummaryApply::settleByAppliedJob(const std::string& job) {
  // For a caller that already knows the job was applied. While an operation is active the intent
  // is left alone, as that operation still works with it.
  if (!intent_ || active_ || intent_->candidate.jobID != job) return false;
  intent_.reset();
  return true;
}

Task<void> SummaryApply::refreshStoredOutcome(std::int64_t e) {
  if (!intent_ || active_ || !host_.onEpoch(e)) co_return;
  active_ = true;
  std::exception_ptr failure;
  try {
    // The returned bool is dropped because reconcile records a confirmation and its status itself.
    // Only a failure needs passing on.
    auto reconciling = reconcile(intent_->candidate);
    co_await std::move(reconciling);
  } catch (...) {
    failure = std::current_exception();
  }
  active_ = false;
  if (failure) host_.summaryFailure(failure, e);
  host_.publish();
}

Task<void> SummaryApply::restoreStoredOutcome() {
  // Unlike refreshStoredOutcome, this takes no epoch and does not report the error itself: a
  // failure becomes a status text, and only if the candidate is still accepted.
  if (!intent_ || active_) co_return;
  const EndSummaryCandidate candidate = intent_->candidate;
  active_ = true;
  bool failed = false;
  try {
    auto reconciling = reconcile(candidate);
    co_await std::move(reconciling);
  } catch (...) {
    failed = true;
  }
  active_ = false;
  if (failed && accepts(candidate)) {
    host_.setStatus("反映結果はまだ確認できません。同じ候補の結果確認を続けてください。");
    host_.publish();
  }
}

// --- The panel's apply ------------------------------------------------------------------

void SummaryApply::applyCommand(const json& payload) {
  if (handOnStoredFor(payload)) return;
  // An end-of-recording apply waits for its outcome: its own candidate goes
  // the way above, nothing else may write the note meanwhile.
  if (intent_ || active_ || host_.busy()) return;
  // Set before the task is spawned, so a second command arriving meanwhile is turned away by the
  // busy test above.
  host_.setBusy(true);
  const std::int64_t e = host_.epoch();
  scope_.spawn([](SummaryApply* self, json request, std::int64_t e) -> Task<void> {
    std::exception_ptr failure;
    try {
      auto step = self->applyOffered(std::move(request), e);
      co_await std::move(step);
    } catch (...) {
      failure = std::current_exception();
    }
    // On success applyOffered has already released the busy flag. After a failure it is released
    // only while the epoch still holds, since a later epoch may have set it for its own work.
    if (!failure) co_return;
    if (self->host_.onEpoch(e)) {
      self->host_.setBusy(false);
      self->host_.publish();
    }
    self->host_.summaryFailure(failure, e);
  }(this, payload, e));
}

Task<void> SummaryApply::applyOffered(json payload, std::int64_t e) {
  host_.enterSummaryStage();
  const json* id = member(payload, "candidateId");
  const std::optional<std::string> offeredJob =
      id && id->is_string() ? host_.offeredJob(id->get_ref<const std::string&>()) : std::nullopt;
  if (!host_.canApply() || !offeredJob) {
    host_.setBusy(false);
    host_.publish();
    unexpected();
  }
  // A job was found only for a string id, so id is neither null nor of another type here.
  const std::string candidateID = id->get<std::string>();
  const std::string job = *offeredJob;

  auto readCandidate =
      host_.request(kCandidatesPath + candidateID, "GET", std::nullopt, std::nullopt, e);
  const json offered = co_await std::move(readCandidate);
  if (!host_.canApply()) unexpected();
  const std::int64_t expected = revision(offered, "expected_note_revision");

  const std::string key = crypto::UUID::random().lowercaseString();
  const json body = {{"candidate_id", candidateID}, {"expected_note_revision", expected}};
  auto dispatched = std::make_shared<bool>(false);
  json reply;
  // The failure is carried out of the handler because the job is read below, and C++ does not
  // allow co_await inside a catch block.
  std::exception_ptr failure;
  try {
    auto post = host_.summaryRequest(kJobsPath + job + "/apply", "POST", body, key, e,
                                     [dispatched] { *dispatched = true; });
    reply = co_await std::move(post);
  } catch (...) {
    failure = std::current_exception();
  }
  std::optional<std::int64_t> confirmed;
  if (failure) {
    // The request may have reached the service with its answer lost: the
    // job tells whether the summary is in the note now.
    if (!*dispatched || refusedForGood(failure)) std::rethrow_exception(failure);
    const CancellationToken cancellation = co_await currentCancellation();
    if (cancellation.isCancelled() || !host_.onEpoch(e)) std::rethrow_exception(failure);
    json settled;
    try {
      auto read = host_.request(kJobsPath + job, "GET", std::nullopt, std::nullopt, e);
      settled = co_await std::move(read);
    } catch (...) {
      // The first failure is rethrown rather than that of the read, so the caller learns why the
      // apply itself failed.
      std::rethrow_exception(failure);
    }
    if (!RecordingDiagnostics::stringEquals(settled, "state", "APPLIED") ||
        !RecordingDiagnostics::stringEquals(settled, "candidate_id", candidateID)) {
      std::rethrow_exception(failure);
    }
  } else {
    // The note was written even when the right to apply went away meanwhile:
    // what the service did is recorded either way.
    const auto noteRevision = integer(member(reply, "note_revision"), 0, kMaxSafeInteger);
    // With 7 expected, only a matching reply with 8 confirms the revision. Any other reply still
    // counts as written, but its revision stays unknown, as it does when the job had to be asked.
    if (noteRevision && RecordingDiagnostics::stringEquals(reply, "job_id", job) &&
        RecordingDiagnostics::stringEquals(reply, "candidate_id", candidateID) &&
        expected <= kMaxSafeInteger - 1 && *noteRevision == expected + 1) {
      confirmed = noteRevision;
    }
  }
  host_.summaryWritten(false);
  if (confirmed) ownRevision_ = confirmed;
  host_.appliedSummary(confirmed);
  // Published once with the applied summary while still busy, then again once the busy flag is
  // released.
  host_.publish();
  host_.setBusy(false);
  host_.publish();
}

// --- The system's own last summary ----------------------------------------------------

Task<void> SummaryApply::learnOwnSummaryRevision(std::int64_t e) {
  const std::optional<std::string> meetingPath = CapturePath::meeting(meetingID_);
  if (!meetingPath) co_return;
  // The epoch is tested after each reply, so an answer for an earlier state ends the whole lookup.
  // The closure is a local of this coroutine and so outlives the reads that use its captures.
  const auto read = [this, e](std::string path) -> Task<json> {
    auto get = host_.request(std::move(path), "GET", std::nullopt, std::nullopt, e);
    json reply = co_await std::move(get);
    if (!host_.current(e)) stale();
    co_return reply;
  };
  try {
    const json latest = co_await read(*meetingPath + "/summary-jobs/latest");
    const json* job = member(latest, "job");
    if (job == nullptr || !job->is_object()) co_return;
    const std::string* jobID = stringAt(*job, "id");
    const std::string* candidateID = stringAt(*job, "candidate_id");
    // The ids must be canonical UUIDs before one of them becomes part of the next request path.
    if (!RecordingDiagnostics::stringEquals(*job, "state", "APPLIED") ||
        !RecordingDiagnostics::stringEquals(*job, "meeting_id", meetingID_) || !jobID ||
        !candidateID || !crypto::UUID::isCanonical(*jobID) ||
        !crypto::UUID::isCanonical(*candidateID))
      co_return;
    const std::string jobText = *jobID;
    const std::string candidateText = *candidateID;
    const json candidate = co_await read(kCandidatesPath + candidateText);
    const std::int64_t expected = revision(candidate, "expected_note_revision");
    const std::int64_t applied = revision(candidate, "current_note_revision");
    // The apply must have moved the note on by exactly one revision.
    if (expected >= kMaxSafeInteger || applied != expected + 1) co_return;
    if (!RecordingDiagnostics::stringEquals(candidate, "id", candidateText) ||
        !RecordingDiagnostics::stringEquals(candidate, "job_id", jobText) ||
        !RecordingDiagnostics::stringEquals(candidate, "meeting_id", meetingID_) ||
        !RecordingDiagnostics::stringEquals(candidate, "state", "APPLIED"))
      co_return;
    const json enhanced = co_await read(*meetingPath + "/notes/ENHANCED");
    // With 4 expected and 5 applied, a note still at 5 holds the system's summary unchanged. A
    // note at 6 was written again since, so the revision is not learned.
    if (revision(enhanced, "revision") == applied) ownRevision_ = applied;
  } catch (...) {
    // A cache only: a failed or odd read leaves the earlier value.
  }
}

}  // namespace norvale
