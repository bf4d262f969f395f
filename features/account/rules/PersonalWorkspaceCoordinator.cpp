/*
 * Runs one fetch at a time and turns its reply or failure into the busy flag, message, outcome and
 * workspace id that the host reads. retry() claims a new generation and spawns fetch(), which asks
 * stillCurrent() again after each point where other code may have run, before it touches state.
 * The host hears of the state change first and of the resolved id last, since either call may lead
 * back into close().
 */
#include "features/account/rules/PersonalWorkspaceCoordinator.h"

#include <nlohmann/json.hpp>

#include "base/async/TaskScope.h"
#include "base/check/Verify.h"
#include "base/log/Log.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

std::string outcomeMessage(PersonalWorkspaceResolution::Kind kind) {
  using Kind = PersonalWorkspaceResolution::Kind;
  switch (kind) {
    case Kind::admissionRequired:
      return "試用への承認が必要です。管理者に確認後、保存先を再確認してください。";
    case Kind::revoked:
      return "試用の利用権限が停止されています。管理者に確認してください。";
    case Kind::preparing:
      return "本人用の保存先はまだ準備されていません。管理者に確認後、再確認してください。";
    case Kind::ambiguous:
      return "本人用の保存先が複数あるため選択できません。管理者に確認してください。";
    case Kind::ready:
      return "";
  }
  return "";
}

bool unauthorised(const std::exception_ptr& error) {
  return HTTPFailure::statusOf(error) == 401;
}

}  // namespace

PersonalWorkspaceCoordinator::PersonalWorkspaceCoordinator(
    Executor& executor, std::string actor, std::function<Task<nlohmann::json>()> call,
    std::unique_ptr<PersonalWorkspaceHost> host)
    : actor_(std::move(actor)),
      call_(std::move(call)),
      host_(std::move(host)),
      tasks_(std::make_unique<TaskScope>(executor)) {
  VERIFY(host_ != nullptr);
}

// Defined here, where TaskScope is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
PersonalWorkspaceCoordinator::~PersonalWorkspaceCoordinator() = default;

void PersonalWorkspaceCoordinator::retry() {
  if (closed_ || busy_ || resolvedWorkspace_ || !host_->workspaceStageCurrent()) return;
  const std::int64_t generation = ++generation_;
  busy_ = true;
  outcome_.reset();
  message_ = "本人用の保存先を確認しています…";
  tasks_->spawn(fetch(generation));
  changed();
}

void PersonalWorkspaceCoordinator::close() {
  if (closed_) return;
  closed_ = true;
  // Outdates a running fetch even when close() is called from inside it, through changed().
  ++generation_;
  tasks_->cancelAll();
  busy_ = false;
  resolvedWorkspace_.reset();
}

// The closed_ test comes first, so a closed coordinator does not reach its host.
bool PersonalWorkspaceCoordinator::stillCurrent(std::int64_t generation, bool cancelled) const {
  return !closed_ && generation_ == generation && !cancelled && host_->workspaceStageCurrent();
}

// The scope that owns this frame dies with the coordinator, so `this` is
// valid whenever the frame runs.
Task<void> PersonalWorkspaceCoordinator::fetch(std::int64_t generation) {
  const CancellationToken cancellation = co_await currentCancellation();
  if (!stillCurrent(generation, cancellation.isCancelled())) co_return;
  std::optional<PersonalWorkspaceResolution> resolution;
  std::exception_ptr error;
  try {
    const nlohmann::json reply = co_await call_();
    if (!stillCurrent(generation, cancellation.isCancelled())) co_return;
    resolution = PersonalWorkspaceResolution::parse(reply, actor_);
  } catch (...) {
    // A failed call and a reply that parse() rejects both land here and leave resolution empty.
    error = std::current_exception();
  }
  if (!stillCurrent(generation, cancellation.isCancelled())) co_return;
  busy_ = false;

  if (!resolution) {
    log::caught(log::Domain::account, "the personal workspace was not resolved", error);
    message_ = unauthorised(error)
                   ? "ログイン状態を確認できません。ログアウトして、もう一度ログインしてください。"
                   : "保存先を確認できませんでした。接続を確認して再試行してください。";
    changed();
    co_return;
  }
  // The state is complete before changed(), because the host may read it from inside that call.
  outcome_ = resolution;
  message_ = outcomeMessage(resolution->kind);
  if (resolution->kind == PersonalWorkspaceResolution::Kind::ready)
    resolvedWorkspace_ = resolution->id;
  changed();
  // changed() may have closed the coordinator, which also clears the id, or ended the stage.
  if (!stillCurrent(generation, cancellation.isCancelled()) || !resolvedWorkspace_) co_return;
  // A copy, since close() called from the host resets resolvedWorkspace_ and a reference into it
  // would dangle.
  const std::string workspace = *resolvedWorkspace_;
  host_->workspaceResolved(workspace);
}

void PersonalWorkspaceCoordinator::changed() {
  if (!closed_) host_->workspaceChanged();
}

}  // namespace norvale
