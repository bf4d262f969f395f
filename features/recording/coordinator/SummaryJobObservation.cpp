/*
 * Polls a summary job from a coroutine and turns its readings into calls on the host. observe()
 * installs a fresh token and spawns follow(), which compares its own copy with token_ before it
 * acts on a reply; a mismatch means that a later start or stop() took over, and it leaves the
 * panel alone. A turn of the loop ends in an outcome or pauses and reads again. Exceptions are
 * kept until after the try block and reported there unless the task was cancelled or overtaken.
 */
#include "features/recording/coordinator/SummaryJobObservation.h"

#include <exception>
#include <utility>

#include "base/async/Cancellation.h"
#include "base/check/ExceptionAs.h"
#include "features/recording/coordinator/SummaryJobObservationHost.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/rules/SummaryFailureReport.h"
#include "features/session/http/HTTPFailure.h"
#include "features/summaries/rules/SummaryJobReply.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr std::uint64_t kSecondNS = 1'000'000'000;
// A job is evaluated at most this many times, about a second apart.
constexpr int kMaximumJobEvaluations = 120;

// A refusal after which nothing waits for the job any more.
bool dropsPendingObservation(const std::exception_ptr& error) {
  // Anything but an HTTPFailure leaves the job awaited. For 404 and 409 the code decides as well,
  // so a 409 with CONCURRENT_CHANGE gives false, while a 410 counts whatever its code.
  const auto* failure = exceptionAs<HTTPFailure>(error);
  if (failure == nullptr) return false;
  const auto& code = failure->safeCode();
  if (failure->status() == 404) return code == "NOT_FOUND" || code == "TEMPLATE_UNAVAILABLE";
  if (failure->status() == 409) return code == "SOURCE_INVALIDATED";
  return failure->status() == 410;
}

}  // namespace

SummaryJobObservation::SummaryJobObservation(Environment environment,
                                             SummaryJobObservationHost& host, TaskScope& scope)
    : meetingID_(std::move(environment.meetingID)), host_(host), scope_(scope) {}

void SummaryJobObservation::observe(const std::string& job, std::int64_t e, bool restored,
                                    std::optional<json> initial) {
  // An id that does not parse returns before anything changes: the revision, the panel and a
  // running observation stay as they are.
  if (!crypto::UUID::parse(job)) return;
  host_.followingJob(job);
  // Comes before the early return, so starting the same job twice still advances the revision by
  // two.
  revision_ += 1;
  if (job_ == job && token_) return;
  if (task_) task_->cancel();
  host_.clearCandidate();
  // The new token shuts out the old task should it resume after its cancel; it must be stored
  // before follow() first compares with it.
  const crypto::UUID token = crypto::UUID::random();
  token_ = token;
  job_ = job;
  if (initial && !initial->empty() && SummaryJobReply::finished(*initial)) {
    host_.setSummaryState(SummaryProgress::idle);
  } else {
    host_.setSummaryState(SummaryProgress::queued);
    host_.publish();
  }
  task_ = scope_.spawn(follow(job, e, restored, std::move(initial), token));
}

void SummaryJobObservation::stop() {
  if (task_) task_->cancel();
  task_.reset();
  // Without a token observing() is false, so a task still unwinding changes nothing in the panel.
  token_.reset();
  job_.reset();
}

Task<void> SummaryJobObservation::follow(std::string job, std::int64_t e, bool restored,
                                         std::optional<json> initial, crypto::UUID token) {
  const CancellationToken cancellation = co_await currentCancellation();
  const auto observing = [this, &token] { return token_ == token; };
  const std::string latestPath = "/v1/meetings/" + meetingID_ + "/summary-jobs/latest";
  const std::string jobPath = "/v1/summary-jobs/" + job;
  std::exception_ptr failure;
  try {
    json object;
    bool fromLatest = false;
    if (initial) {
      // No guarded read precedes a given object, so epoch and cancellation are checked here.
      host_.fence(e, cancellation);
      object = std::move(*initial);
    } else {
      auto read = host_.read(restored ? latestPath : jobPath, e);
      object = co_await std::move(read);
      fromLatest = restored;
    }
    for (int polls = 0;; ++polls) {
      if (fromLatest) {
        if (!observing()) co_return;
        const std::optional<json> latest = SummaryJobReply::latest(object, meetingID_);
        if (!latest) {
          host_.clearCandidate();
          host_.setSummaryState(SummaryProgress::idle);
          host_.publish();
          break;
        }
        const std::string id = (*latest)["id"].get<std::string>();
        if (id != job) {
          // This cancels the running task itself and replaces its token, so only the return may
          // follow. The object goes along as the initial one, and the newer job is evaluated
          // without another read.
          observe(id, e, true, *latest);
          co_return;
        }
        object = *latest;
      }
      if (!observing()) co_return;
      const SummaryJobReply::Reading reading = SummaryJobReply::read(object);
      if (reading.step == SummaryJobReply::Step::failed) {
        host_.jobEnded(job);
        host_.clearCandidate();
        host_.setSummaryState(SummaryProgress::failed);
        const auto code = object.find("error_code");
        host_.setStatus(SummaryFailureReport::resourceMessage(
            code == object.end() ? nullptr : &*code, "SUMMARY_JOB_FAILED"));
        host_.publish();
        break;
      }
      if (reading.step == SummaryJobReply::Step::applied) {
        host_.summaryInNote(job, restored);
        host_.clearCandidate();
        host_.setSummaryState(SummaryProgress::idle);
        host_.setStatus("要約はノートに反映されています。");
        host_.publish();
        break;
      }
      if (reading.step == SummaryJobReply::Step::candidate) {
        const std::string candidateID = reading.candidateID;
        auto read = host_.read("/v1/summary-candidates/" + candidateID, e);
        const json reply = co_await std::move(read);
        if (!observing()) co_return;
        const SummaryJobReply::Candidate candidate =
            SummaryJobReply::candidate(reply, candidateID, job, meetingID_);
        host_.showCandidate(candidate.record(candidateID), job);
        host_.setSummaryState(SummaryProgress::ready);
        host_.publish();
        // The host calls above could stop or replace the observation, hence the second look at the
        // token. A restored one goes no further than showing the candidate.
        if (restored || !host_.endEligible(job) || !observing()) break;
        auto application = host_.offerEndCandidate(job, candidateID, candidate.expectedRevision);
        co_await std::move(application);
        break;
      }
      host_.setSummaryState(SummaryProgress::running);
      host_.publish();
      auto pause = host_.sleepNS(kSecondNS);
      co_await std::move(pause);
      // polls starts at 0, so the 120th evaluation has 119 here and ends the loop after its pause;
      // there is no 121st.
      if (polls >= kMaximumJobEvaluations - 1) {
        host_.fence(e, cancellation);
        if (observing()) {
          if (host_.endEligible(job)) {
            host_.setSummaryState(SummaryProgress::failed);
            host_.offerSummaryReload();
          }
          host_.setStatus("要約は処理中です。更新して確認してください。");
          host_.publish();
        }
        break;
      }
      auto again = host_.read(restored ? latestPath : jobPath, e);
      object = co_await std::move(again);
      fromLatest = restored;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !cancellation.isCancelled() && observing()) {
    if (dropsPendingObservation(failure)) host_.jobEnded(job);
    host_.observationFailed(failure, e);
    if (host_.onEpoch(e) && RecordingDiagnostics::retryableLoadFailure(failure)) {
      host_.offerSummaryReload();
      host_.publish();
    }
  }
  // An overtaken task must not clear its successor's token and handle. job_ stays, so
  // observedJob() still names the job, while the empty token lets the same job be started again.
  if (observing()) {
    token_.reset();
    task_.reset();
  }
}

}  // namespace norvale
