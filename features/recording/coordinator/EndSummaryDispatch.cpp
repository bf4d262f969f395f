/*
 * Follows the service's decision about the summary of an ended recording and turns it into
 * progress, status text or a created job on the host. Adopting a session installs an owner with
 * its own token and time budget, applies what that session already says and, while the decision is
 * open, starts a loop that reads the session again. Readings by the loop and by a manual refresh
 * both end in apply(), which settles the owner or leaves it pending. The owner can be replaced or
 * withdrawn during any suspension, so token and epoch are checked again after each wait.
 */
#include "features/recording/coordinator/EndSummaryDispatch.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Cancellation.h"
#include "features/recording/coordinator/EndSummaryDispatchHost.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/rules/SummaryFailureReport.h"
#include "features/summaries/rules/CaptureSummaryDispatch.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

constexpr std::uint64_t kSecondNS = 1'000'000'000;
// The longest wait between two automatic readings; the last wait shrinks to what the budget has
// left.
constexpr std::uint64_t kPauseNS = 2 * kSecondNS;

constexpr const char* kDispatchInvalid =
    "収録は終了しています。要約の準備応答を確認できません。「更新」で確認してください。（確認コード"
    ": "
    "SUMMARY_DISPATCH_INVALID）";
constexpr const char* kDispatchPending =
    "収録は終了しています。要約の準備結果はまだ確定していません。「更新」で確認してください。（確認"
    "コー"
    "ド: SUMMARY_DISPATCH_PENDING）";
constexpr const char* kDispatchUnconfirmed =
    "収録は終了していますが、要約の準備結果を確認できません。「更新」で確認してください。（確認コー"
    "ド: "
    "SUMMARY_DISPATCH_UNCONFIRMED）";

using recording_flow::isCancellation;

}  // namespace

EndSummaryDispatch::EndSummaryDispatch(Environment environment, EndSummaryDispatchHost& host,
                                       TaskScope& scope)
    : meetingID_(std::move(environment.meetingID)),
      leaseNowNS_(std::move(environment.leaseNowNS)),
      host_(host),
      scope_(scope) {}

bool EndSummaryDispatch::describes(const json& session, const std::string& sessionID) const {
  return session.is_object() && !session.empty() &&
         RecordingDiagnostics::stringEquals(session, "id", sessionID) &&
         RecordingDiagnostics::stringEquals(session, "meeting_id", meetingID_);
}

// The epoch alone is not enough: a second adopt() within the same epoch installs a new token, and
// work begun for the earlier owner must then stop.
bool EndSummaryDispatch::owns(const crypto::UUID& token, std::int64_t e) const {
  return host_.current(e) && owner_ && owner_->token == token;
}

bool EndSummaryDispatch::pendingFor(const crypto::UUID& token, std::int64_t e) const {
  return owns(token, e) && owner_->pending;
}

// Replaces any earlier owner. A loop still running for that one finds its token outdated at its
// next check and ends without touching the new owner. A session with another id or meeting changes
// nothing.
void EndSummaryDispatch::adopt(const json& session, const std::string& sessionID, std::int64_t e,
                               bool explicitlyRequested) {
  if (!host_.current(e) || !describes(session, sessionID)) return;
  Owner owner;
  owner.sessionID = sessionID;
  owner.epoch = e;
  owner.explicitlyRequested = explicitlyRequested;
  owner.budget = CaptureSummaryObservationBudget(leaseNowNS_());
  // Copied before the owner is moved away on the next line.
  const crypto::UUID token = owner.token;
  owner_ = std::move(owner);
  apply(session, token, e);
  // The adopted session may already carry the final decision; then there is nothing to follow.
  if (pendingFor(token, e)) following_ = scope_.spawn(follow(token, e));
}

// Stops the loop and gives up the owner, so a reading still under way is dropped when it returns.
// Gives nullopt if nothing was owned, otherwise what is known of the job that apply() recorded.
std::optional<EndSummaryDispatch::Withdrawn> EndSummaryDispatch::withdraw() {
  if (following_) following_->cancel();
  following_.reset();
  if (!owner_) return std::nullopt;
  Withdrawn withdrawn{owner_->jobID};
  owner_.reset();
  return withdrawn;
}

// Checks from the outside in: the session has ended, its capture is complete, its audio is
// confirmed, and only then what the dispatch says. Final outcomes clear owner.pending, which ends
// the loop.
void EndSummaryDispatch::apply(const json& session, const crypto::UUID& token, std::int64_t e) {
  if (!owns(token, e)) return;
  Owner& owner = *owner_;
  // Leaves owner.pending as it is, so an unreadable answer is not final: the loop or a refresh
  // reads again, and a later valid session replaces this message.
  const auto invalid = [this] {
    host_.setSummaryState(SummaryProgress::queued);
    host_.setStatus(kDispatchInvalid);
    host_.publish();
  };
  const bool abnormal = RecordingDiagnostics::stringEquals(session, "state", "ENDED_ABNORMAL");
  if (!RecordingDiagnostics::stringEquals(session, "state", "ENDED") && !abnormal) return invalid();
  // The service's session record says "COMPLETED" where the dispatch rules
  // were first written with "COMPLETE"; both mean the capture is complete.
  if (!RecordingDiagnostics::stringEquals(session, "capture_state", "COMPLETE") &&
      !RecordingDiagnostics::stringEquals(session, "capture_state", "COMPLETED")) {
    return invalid();
  }
  // An absent flag counts as no unconfirmed input. One that is present but not a boolean is
  // refused before get<bool>(), which would throw on it.
  const auto unconfirmed = session.find("has_unconfirmed_input");
  const bool hasUnconfirmedFlag = unconfirmed != session.end();
  if (hasUnconfirmedFlag && !unconfirmed->is_boolean()) return invalid();
  // Decided before the dispatch is parsed: after an abnormal end or with unconfirmed audio, even a
  // job named by the session is not taken up.
  if (abnormal || host_.inputUnconfirmed() || (hasUnconfirmedFlag && unconfirmed->get<bool>())) {
    owner.pending = false;
    host_.setSummaryState(SummaryProgress::idle);
    host_.recordingNotesFailed();
    host_.setStatus(abnormal
                        ? RecordingDiagnostics::finalizationMessage(session)
                        : "収録は終了していますが、未確定の音声があるため、要約は自動生成していませ"
                          "ん。保存済みの内容を確認してください。");
    host_.publish();
    return;
  }
  const CaptureSummaryDispatch::Projection projection = CaptureSummaryDispatch::parse(session);
  if (projection.outcome != CaptureSummaryDispatch::Outcome::value) return invalid();
  const CaptureSummaryDispatch& dispatch = *projection.dispatch;
  switch (dispatch.state()) {
    // The one dispatch state that keeps the owner pending, so following goes on.
    case CaptureSummaryDispatch::State::pending:
      host_.setSummaryState(SummaryProgress::queued);
      host_.setStatus("収録は終了しています。要約を準備しています。");
      host_.publish();
      return;
    case CaptureSummaryDispatch::State::skipped:
      owner.pending = false;
      host_.setSummaryState(SummaryProgress::idle);
      host_.setStatus(
          "収録は終了しています。要約は自動生成していません。保存済みの内容を確認して、必要なら明示"
          "的に生成してください。");
      host_.publish();
      return;
    case CaptureSummaryDispatch::State::failed: {
      owner.pending = false;
      host_.setSummaryState(SummaryProgress::failed);
      host_.recordingNotesFailed();
      const json code = dispatch.detail();
      host_.setStatus(SummaryFailureReport::resourceMessage(&code, "SUMMARY_DISPATCH_FAILED"));
      host_.publish();
      return;
    }
    case CaptureSummaryDispatch::State::jobCreated: {
      const std::string job = dispatch.detail();
      // Settled before the host is told, so the host finds the job recorded and nothing pending if
      // it calls back from jobCreated().
      owner.pending = false;
      owner.jobID = job;
      host_.jobCreated(job, e, owner.explicitlyRequested);
      return;
    }
  }
}

Task<void> EndSummaryDispatch::follow(crypto::UUID token, std::int64_t e) {
  for (;;) {
    if (!pendingFor(token, e)) break;
    // Once the budget refuses, automatic reading ends but the owner stays pending, so refresh()
    // can still fetch the decision.
    if (!owner_->budget.admit(leaseNowNS_())) {
      host_.setStatus(kDispatchPending);
      host_.publish();
      break;
    }
    auto reading = read(token, e, true);
    co_await std::move(reading);
    if (!pendingFor(token, e)) break;
    // Asked again because the reading itself used up time.
    const std::uint64_t remaining = owner_->budget.remainingNS(leaseNowNS_());
    if (remaining == 0) {
      host_.setStatus(kDispatchPending);
      host_.publish();
      break;
    }
    bool slept = true;
    try {
      // With 30 s left this waits 2 s; with 0.5 s left it waits 0.5 s, so the pause does not
      // outlast the budget.
      auto pause = host_.sleepNS(std::min(remaining, kPauseNS));
      co_await std::move(pause);
    } catch (...) {
      // A cancelled pause ends the waiting; its owner is stopping it.
      slept = false;
    }
    if (!slept) break;
  }
  // If the owner was replaced meanwhile, following_ may already hold the newer loop and must be
  // left alone.
  if (owner_ && owner_->token == token) following_.reset();
}

// A single reading outside the budget, which is why it still works after the loop has given up.
Task<void> EndSummaryDispatch::refresh(std::int64_t e) {
  if (!pending()) co_return;
  auto reading = read(owner_->token, e, false);
  co_await std::move(reading);
}

Task<void> EndSummaryDispatch::read(crypto::UUID token, std::int64_t e, bool automatic) {
  if (!pendingFor(token, e)) co_return;
  // A copy, since owner_ may be replaced or gone by the time the reply arrives.
  const std::string sessionID = owner_->sessionID;
  const CancellationToken cancellation = co_await currentCancellation();
  std::exception_ptr failure;
  json reply;
  try {
    const std::optional<std::string> path = CapturePath::session(sessionID);
    if (!path) throw AudioCaptureFailure(Kind::invalidReceipt);
    auto get = host_.read(*path, e);
    reply = co_await std::move(get);
    // A reply is held against the ids only while its owner is pending; for an overtaken one it is
    // dropped below without an error.
    if (pendingFor(token, e) &&
        (!RecordingDiagnostics::stringEquals(reply, "id", sessionID) ||
         !RecordingDiagnostics::stringEquals(reply, "meeting_id", meetingID_))) {
      throw AudioCaptureFailure(Kind::invalidReceipt);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Cancellation is no outcome of the dispatch, so the status on show stays as it is.
    if (cancellation.isCancelled() || isCancellation(failure)) co_return;
    if (!pendingFor(token, e)) co_return;
    // These statuses are handed to the host as a failure of the dispatch. Others, such as a 500 or
    // a lost connection, just change the message, and the loop tries again within its budget.
    if (RecordingDiagnostics::httpStatusIn(failure, {401, 403, 404, 410})) {
      host_.dispatchFailed(failure, e);
    } else {
      host_.setStatus(kDispatchUnconfirmed);
      host_.publish();
    }
    co_return;
  }
  if (!pendingFor(token, e)) co_return;
  // A reading that arrives after the window is still applied: a final
  // decision it carries would otherwise be lost until the user refreshes.
  apply(reply, token, e);
  // Replaces the "preparing" status that apply() has just set, as no further automatic reading
  // follows. A manual refresh keeps that status.
  if (automatic && pendingFor(token, e) && owner_->budget.remainingNS(leaseNowNS_()) == 0) {
    host_.setStatus(kDispatchPending);
    host_.publish();
  }
}

}  // namespace norvale
