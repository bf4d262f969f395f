/*
 * Drives a local backend service for one workspace and turns each outcome into a phase, error and
 * message that projection() exposes as JSON. prepare() loads the installation and registration
 * state; handle() then admits commands, which run as coroutines on scope_. Setup, registration and
 * status reads carry a ticket with a five-second deadline, while a start has its own ticket and no
 * such deadline. After a suspension the coroutines compare ticket, generation_ and closed_ with
 * the current values before touching shared state, so late results are dropped. operationID_ names
 * the start being followed, and it is kept while that start's outcome is uncertain.
 */
#include "features/local-backend/flows/LocalBackendAgentController.h"

#include <nlohmann/json.hpp>

#include "base/check/ExceptionAs.h"
#include "base/log/Log.h"
#include "features/local-backend/link/LocalBackendClient.h"
#include "features/local-backend/link/LocalBackendClientFailure.h"
#include "features/local-backend/link/LocalBackendDescriptorMismatch.h"
#include "features/local-backend/link/LocalBackendInstallationLoading.h"
#include "features/local-backend/link/LocalBackendJournalNotAdmitted.h"
#include "features/local-backend/link/LocalBackendServiceErrors.h"
#include "features/local-backend/link/LocalBackendServiceRegistering.h"
#include "features/local-backend/link/LocalBackendStartNotAdmitted.h"
#include "features/local-backend/link/LocalBackendStartNotDispatched.h"
#include "features/local-backend/records/LocalBackendAdmissionContext.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendFailurePresentation.h"
#include "features/local-backend/records/LocalBackendReply.h"
#include "features/local-backend/rules/LocalBackendWire.h"

namespace norvale {

namespace {
using Phase = LocalBackendOperationPhase;
using Stage = LocalBackendStage;
using Code = LocalBackendErrorCode;
using State = LocalBackendRegistrationState;

// Seconds from beginRead() to expiry. The text of kExpired quotes the same five seconds, so the
// two must change together.
constexpr double kReadBudget = 5.0;
constexpr const char* kExpired =
    "起動状態の確認／5秒以内に結果を確認できませんでした。元の処理は続いている可能性があります。"
    "処理を重ねず、しばらく待ってから「起動状態を確認」を押してください。";
// Used by updateOwner() when work was interrupted but no operation needs to be followed any
// further.
constexpr const char* kOwnerChanged =
    "前の画面で行った確認の結果は未確認です。処理を重ねず、完了後に「起動状態を確認」を押してくださ"
    "い。";
// Shown while operationID_ is still set: the earlier start stays unresolved, unlike the plain
// mismatch text below.
constexpr const char* kMismatchFollowed =
    "起動サービスの版の確認（互換性）：配布設定と起動サービスが保持している版が一致しません。"
    "元の起動結果は未確認のまま保持しています。配布元へ互換性のある更新を依頼してください。"
    "別の起動や状態照会は送信しません。";
constexpr const char* kMismatch =
    "起動サービスの版の確認（互換性）：配布設定と起動サービスが保持している版が一致しません。"
    "配布元へ互換性のある更新を依頼してください。起動や状態照会は送信しません。";
}  // namespace

// Starts no work; prepare() does that. The initial failure stays visible until then, with its
// descriptor-stage text unless the caller supplies one. canAct must hold a callable, because
// handle() and the coroutines invoke it without testing for an empty function. Without an
// environment, prepare() and handle() do nothing.
LocalBackendAgentController::LocalBackendAgentController(
    Executor& executor, std::optional<LocalBackendControllerEnvironment> environment,
    std::string workspace, LocalBackendSupervisorClock clock, LocalBackendErrorCode initialFailure,
    std::optional<std::string> initialMessage, std::function<bool()> canAct)
    : executor_(executor),
      environment_(std::move(environment)),
      canAct_(std::move(canAct)),
      workspace_(std::move(workspace)),
      clock_(std::move(clock)),
      error_(initialFailure),
      message_(initialMessage
                   ? *initialMessage
                   : LocalBackendFailurePresentation::message(initialFailure, Stage::descriptor)),
      scope_(executor) {}

LocalBackendAgentController::~LocalBackendAgentController() = default;

// These strings go out in the projection, so renaming one changes what its readers receive. The
// return after the switch covers a value outside the listed enumerators.
std::string_view LocalBackendAgentController::wireName(ShownPhase phase) {
  switch (phase) {
    case ShownPhase::unavailable:
      return "UNAVAILABLE";
    case ShownPhase::checking:
      return "CHECKING";
    case ShownPhase::notRegistered:
      return "NOT_REGISTERED";
    case ShownPhase::requiresApproval:
      return "REQUIRES_APPROVAL";
    case ShownPhase::idle:
      return "IDLE";
    case ShownPhase::starting:
      return "STARTING";
    case ShownPhase::readyOwned:
      return "READY_OWNED";
    case ShownPhase::unknown:
      return "UNKNOWN";
    case ShownPhase::updateRequired:
      return "UPDATE_REQUIRED";
    case ShownPhase::recoveryRequired:
      return "RECOVERY_REQUIRED";
    case ShownPhase::failed:
      return "FAILED";
  }
  return "UNAVAILABLE";
}

// Maps the phase reported in a service snapshot to the displayed one. Unavailable, checking,
// notRegistered and requiresApproval are never produced here; the controller sets them itself.
LocalBackendAgentController::ShownPhase LocalBackendAgentController::shown(Phase phase) {
  switch (phase) {
    case Phase::idle:
      return ShownPhase::idle;
    case Phase::starting:
      return ShownPhase::starting;
    case Phase::readyOwned:
      return ShownPhase::readyOwned;
    case Phase::unknown:
      return ShownPhase::unknown;
    case Phase::updateRequired:
      return ShownPhase::updateRequired;
    case Phase::recoveryRequired:
      return ShownPhase::recoveryRequired;
    case Phase::failed:
      return ShownPhase::failed;
  }
  return ShownPhase::idle;
}

// Projection and permissions.

bool LocalBackendAgentController::busy() const {
  return phase_ == ShownPhase::checking || phase_ == ShownPhase::starting;
}

// A start or read keeps its slot until its coroutine finishes, even after its deadline has passed
// or the owner has changed. That stops a new start from overlapping work that is still running.
bool LocalBackendAgentController::slotsEmpty() const {
  return !setup_ && !startFlight_ && !checkFlight_ && !registrationFlight_;
}

// Needs a snapshot that permits a new start, and only adopt() stores one. Setup alone is therefore
// not enough: with an enabled service it ends in UNAVAILABLE with no snapshot, and a status check
// must come first.
bool LocalBackendAgentController::canStart() const {
  if (requiresCompatibleUpdate_ || closed_) return false;
  return service_ == State::enabled && installation_ && environment_ && slotsEmpty() && snapshot_ &&
         snapshot_->allowsNewStart() &&
         (phase_ == ShownPhase::idle || phase_ == ShownPhase::failed) && !busy();
}

// Deliberately loose: it stays true while a read is running or before the installation is loaded.
// handle() ignores the command in the first case and runs prepare() in the second.
bool LocalBackendAgentController::canCheckStatus() const {
  return !requiresCompatibleUpdate_ && !closed_ && environment_.has_value();
}

// A followed operation blocks registration, as does a registration state that has not been read
// yet, since an empty service_ equals no state.
bool LocalBackendAgentController::canRegisterService() const {
  if (requiresCompatibleUpdate_ || closed_) return false;
  return !operationID_ && installation_ && service_ == State::notRegistered && !startFlight_ &&
         !registrationFlight_ && !setup_ && !busy();
}

bool LocalBackendAgentController::canOpenServiceSettings() const {
  if (requiresCompatibleUpdate_ || closed_) return false;
  return installation_ && service_ == State::requiresApproval && !startFlight_ &&
         !registrationFlight_ && !setup_ && !busy();
}

// The epoch published here has to come back with a command, or handle() drops it. Permissions are
// computed on each call, so slot and flag changes show up without separate bookkeeping.
nlohmann::json LocalBackendAgentController::projection() const {
  return {{"epoch", epoch_},
          {"phase", wireName(phase_)},
          {"busy", busy()},
          {"message", message_},
          {"errorCode", error_ ? nlohmann::json(rawValue(*error_)) : nlohmann::json(nullptr)},
          {"stage", rawValue(stage_)},
          {"canStart", canStart()},
          {"canCheckStatus", canCheckStatus()},
          {"canRegisterService", canRegisterService()},
          {"canOpenServiceSettings", canOpenServiceSettings()}};
}

void LocalBackendAgentController::changed() {
  if (onChange) onChange();
}

// Reads, tickets and the five-second deadline.

std::optional<TaskHandle>& LocalBackendAgentController::slot(ReadKind kind) {
  switch (kind) {
    case ReadKind::setup:
      return setup_;
    case ReadKind::registration:
      return registrationFlight_;
    case ReadKind::check:
      return checkFlight_;
  }
  return setup_;
}

// Records the owner generation and the deadline, then arms the timer. With the clock at 100.0, the
// read expires at 105.0. The ticket is stored in reads_ before its task is spawned, because
// isRead() looks it up there.
LocalBackendAgentController::Ticket LocalBackendAgentController::beginRead(ReadKind kind) {
  const double now = clock_.now();
  auto ticket = std::make_shared<ReadTicket>(
      ReadTicket{crypto::UUID::random(), generation_, now, now + kReadBudget, {}});
  reads_[kind] = ticket;
  ticket->deadline = scope_.spawn(readDeadline(kind, ticket));
  return ticket;
}

Task<void> LocalBackendAgentController::readDeadline(ReadKind kind, Ticket ticket) {
  // Loops because a wait may return before the deadline; the clock decides, not the wake-up. A
  // cancelled timer leaves without presenting anything.
  while (clock_.now() < ticket->until) {
    co_await clock_.waitUntil(ticket->until);
    if ((co_await currentCancellation()).isCancelled()) co_return;
  }
  expire(kind, ticket);
}

// True while this very ticket is the registered one. An expired ticket still counts, since
// expire() leaves it in reads_, so a late result can still be used where the caller allows it.
bool LocalBackendAgentController::isRead(ReadKind kind, const Ticket& ticket) const {
  auto it = reads_.find(kind);
  return it != reads_.end() && it->second->id == ticket->id && !closed_;
}

// Shows the timeout but neither cancels the read nor frees its slot; that happens in finishRead().
// Both the timer and the read itself may call this, and a second call just presents the same
// result again.
void LocalBackendAgentController::expire(ReadKind kind, const Ticket& ticket) {
  if (!isRead(kind, ticket) || clock_.now() < ticket->until) return;
  if (requiresCompatibleUpdate_) {
    presentDescriptorMismatch();
  } else {
    // A check or registration belongs to the owner that began it, so its timeout must not
    // overwrite a new owner's view. Setup is exempt because the installation is kept across owner
    // changes.
    if (kind != ReadKind::setup && generation_ != ticket->owner) return;
    stage_ = Stage::service;
    // With an operation in hand the start may still be going on, so the result is unknown rather
    // than unavailable and the id is kept for a later check.
    if (operationID_) {
      phase_ = ShownPhase::unknown;
      error_ = Code::startUnknown;
    } else {
      phase_ = ShownPhase::unavailable;
      error_ = Code::serviceUnavailable;
    }
    message_ = kExpired;
  }
  changed();
}

// Each read coroutine ends here on its return paths, otherwise its slot would stay taken. The id
// comparison protects a newer read of the same kind that a callback may have begun in the
// meantime. A stale owner's read frees its slot silently.
void LocalBackendAgentController::finishRead(ReadKind kind, const Ticket& ticket) {
  auto it = reads_.find(kind);
  if (it == reads_.end() || !(it->second->id == ticket->id)) return;
  ticket->deadline.cancel();
  reads_.erase(it);
  slot(kind).reset();
  if (!closed_ && (kind == ReadKind::setup || generation_ == ticket->owner)) changed();
}

// Setup read.

void LocalBackendAgentController::prepare() {
  if (closed_ || requiresCompatibleUpdate_ || !environment_ || setup_ || installation_) return;
  phase_ = ShownPhase::checking;
  error_.reset();
  stage_ = Stage::descriptor;
  message_ = "起動サービスの配布設定を確認しています…";
  Ticket ticket = beginRead(ReadKind::setup);
  setup_ = scope_.spawn(setupRead(*environment_, ticket));
  changed();
}

Task<void> LocalBackendAgentController::setupRead(LocalBackendControllerEnvironment environment,
                                                  Ticket ticket) {
  std::exception_ptr failed;
  try {
    // Gives the loader the same start and end times as the ticket, so the load and the timer share
    // one budget.
    const auto admission =
        LocalBackendAdmissionContext::publicRead(ticket->startedAt, ticket->until, clock_);
    LocalBackendVerifiedInstallation loaded = co_await environment.loader->installation(admission);
    if (!isRead(ReadKind::setup, ticket)) {
      finishRead(ReadKind::setup, ticket);
      co_return;
    }
    // An installation for another workspace is rejected before it is stored. The throw lands in
    // the catch below and takes the same route as a loader failure.
    if (loaded.descriptor().workspaceID() != workspace_)
      throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::contextMismatch);
    // Stored even if the deadline has passed, so the user's next check can go straight to the
    // service instead of loading again.
    installation_ = std::move(loaded);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    if (isRead(ReadKind::setup, ticket)) {
      // failure() runs first because it fills in the generic text; a more specific sentence, if
      // there is one, then replaces it. Errors without a mapped code are shown as
      // descriptorInvalid.
      failure(LocalBackendServiceErrors::code(failed).value_or(Code::descriptorInvalid),
              Stage::descriptor);
      if (auto sentence = LocalBackendServiceErrors::message(failed, Stage::descriptor))
        if (!requiresCompatibleUpdate_) message_ = *sentence;
    }
    finishRead(ReadKind::setup, ticket);
    co_return;
  }
  // The budget covers both steps: a load that ends 5 seconds or more after the start skips the
  // registration query.
  if (clock_.now() >= ticket->until) {
    expire(ReadKind::setup, ticket);
    finishRead(ReadKind::setup, ticket);
    co_return;
  }
  const State state = co_await environment.registration->state();
  if (isRead(ReadKind::setup, ticket)) {
    service_ = state;
    if (clock_.now() >= ticket->until) {
      expire(ReadKind::setup, ticket);
      // A late answer still beats the timeout text when it explains the problem. If the state
      // arrives after 6 seconds as notRegistered, that is shown; if it is enabled, the timeout
      // stays, since enabled says nothing about the backend itself.
      if (state != State::enabled && !operationID_) presentState(state);
    } else {
      presentState(state);
    }
  }
  finishRead(ReadKind::setup, ticket);
}

// Commands.

void LocalBackendAgentController::handle(std::string_view action, std::int64_t epoch) {
  if (closed_ || !canAct_() || requiresCompatibleUpdate_ || epoch != epoch_ ||
      !LocalBackendWire::actions().contains(action) || !environment_)
    return;
  if (action == "REGISTER_LOCAL_BACKEND_SERVICE") {
    if (canRegisterService() && !registrationFlight_) beginRegistration();
  } else if (action == "OPEN_LOCAL_BACKEND_SERVICE_SETTINGS") {
    if (canOpenServiceSettings()) scope_.spawn(openSettings(*environment_, generation_));
  } else if (action == "START_LOCAL_BACKEND") {
    if (canStart() && !startFlight_) beginStart();
  } else if (action == "CHECK_LOCAL_BACKEND_STATUS") {
    if (!canCheckStatus() || checkFlight_ || setup_ || registrationFlight_) return;
    // Without an installation there is nothing to query, so the command restarts setup; the user
    // has to check again afterwards for a backend status.
    if (!installation_) return prepare();
    beginCheck();
  }
}

void LocalBackendAgentController::beginRegistration() {
  phase_ = ShownPhase::checking;
  error_.reset();
  message_ = "起動サービスを登録しています…";
  Ticket ticket = beginRead(ReadKind::registration);
  registrationFlight_ = scope_.spawn(registrationRead(*environment_, ticket));
  changed();
}

Task<void> LocalBackendAgentController::registrationRead(
    LocalBackendControllerEnvironment environment, Ticket ticket) {
  // Checks identity and owner but not the clock, so a registration finishing after the deadline
  // still replaces the timeout text with its real state.
  auto current = [&] {
    return isRead(ReadKind::registration, ticket) && generation_ == ticket->owner && !closed_ &&
           canAct_();
  };
  if (current() && clock_.now() < ticket->until) {
    std::optional<State> state;
    try {
      state = co_await environment.registration->registerService();
    } catch (...) {
      // The service manager's reason is not shown; the agent is unavailable.
    }
    if (current()) {
      if (state) {
        service_ = *state;
        presentState(*state);
      } else {
        failure(Code::serviceUnavailable, Stage::service);
      }
    }
  }
  finishRead(ReadKind::registration, ticket);
}

Task<void> LocalBackendAgentController::openSettings(LocalBackendControllerEnvironment environment,
                                                     std::int64_t generation) {
  // Conditions are tested again because the owner may have changed, or the controller closed,
  // between spawning this task and running it.
  if (closed_ || !canAct_() || generation_ != generation ||
      (co_await currentCancellation()).isCancelled())
    co_return;
  co_await environment.registration->openSettings();
}

// Creates three separate ids: the operation is what later status checks ask about, the request id
// ties errors to this one request, and the ticket stays local to tell this run from a later one.
// An earlier operation may be replaced only if its snapshot allows a new start.
void LocalBackendAgentController::beginStart() {
  if (!installation_ || (operationID_ && !(snapshot_ && snapshot_->allowsNewStart()))) return;
  std::string operation = crypto::UUID::random().lowercaseString();
  const crypto::UUID ticket = crypto::UUID::random();
  std::string requestID = crypto::UUID::random().lowercaseString();
  startTicket_ = ticket;
  operationID_ = operation;
  dispatchedOperation_.reset();
  observedOccupiedOperation_.reset();
  phase_ = ShownPhase::starting;
  error_.reset();
  stage_ = Stage::exclusion;
  message_ = "ローカルサーバーを起動しています…";
  startFlight_ = scope_.spawn(
      startRun(generation_, *installation_, ticket, std::move(requestID), std::move(operation)));
  changed();
}

// Created on first use and shared by starts and checks. updateOwner() and close() take it out and
// close it, so the next use under a new owner builds a fresh one. Throws when there is no
// environment, which callers handle as a failed exchange.
std::shared_ptr<LocalBackendClient> LocalBackendAgentController::currentClient(
    const LocalBackendVerifiedInstallation& installation) {
  if (client_) return client_;
  if (!environment_) throw LocalBackendClientFailure(LocalBackendClientFailure::Kind::closed);
  client_ = environment_->makeClient(installation);
  return client_;
}

Task<void> LocalBackendAgentController::startRun(std::int64_t generation,
                                                 LocalBackendVerifiedInstallation installation,
                                                 crypto::UUID ticket, std::string requestID,
                                                 std::string operationID) {
  auto current = [&](bool cancelled) {
    return !closed_ && canAct_() && generation_ == generation && !cancelled;
  };
  const bool cancelled = (co_await currentCancellation()).isCancelled();
  if (!current(cancelled)) {
    // Stopped before anything was sent, so the operation id can be given up. If the generation has
    // moved on, the state belongs to someone else and is left alone.
    if (generation_ == generation) {
      operationID_.reset();
      if (service_) presentState(*service_);
    }
  } else {
    std::optional<LocalBackendReply> reply;
    std::exception_ptr failed;
    try {
      std::shared_ptr<LocalBackendClient> client = currentClient(installation);
      const LocalBackendDescriptor& descriptor = installation.descriptor();
      LocalBackendRequest request = LocalBackendRequest::make(
          requestID, descriptor.installationID(), LocalBackendRequest::Action::start, operationID,
          descriptor.sha256());
      // Must be set just before the exchange. From here on a failure no longer proves that the
      // start did not happen, and both classifyStartFailure() and updateOwner() use this mark to
      // keep the operation. An error raised earlier, while making the client or request, leaves it
      // unset.
      dispatchedOperation_ = operationID;
      // No deadline is passed, unlike the status request, which is bound to its ticket.
      reply = co_await client->exchange(std::move(request), std::nullopt);
    } catch (...) {
      failed = std::current_exception();
    }
    // Evaluated after the try block because co_await is not allowed inside a catch handler. Ticket
    // and operation are compared too, as either may have been replaced during the exchange.
    const bool stillCurrent = current((co_await currentCancellation()).isCancelled()) &&
                              startTicket_ == ticket && operationID_ == operationID;
    if (stillCurrent && reply) {
      // The slot is freed before adopt(), which publishes through changed(). With the slot still
      // taken, canStart() would report false even for a snapshot that allows a new start.
      startFlight_.reset();
      adopt(*reply);
    } else if (stillCurrent && failed) {
      classifyStartFailure(failed, requestID, operationID);
    }
  }
  // Runs for stale starts as well, since updateOwner() leaves the ticket and slot in place. If a
  // callback has already begun another start, the tickets differ and the new run keeps its slot.
  if (startTicket_ == ticket) {
    startTicket_.reset();
    startFlight_.reset();
    if (generation_ == generation) changed();
  }
}

void LocalBackendAgentController::beginCheck() {
  Ticket ticket = beginRead(ReadKind::check);
  checkFlight_ = scope_.spawn(checkRead(ticket, operationID_, *environment_, *installation_));
  changed();
}

Task<void> LocalBackendAgentController::checkRead(Ticket ticket,
                                                  std::optional<std::string> operation,
                                                  LocalBackendControllerEnvironment environment,
                                                  LocalBackendVerifiedInstallation installation) {
  // Two levels of validity: the first ties the read to its ticket and owner, the second also
  // requires that the followed operation has not changed. Results need the second; failures are
  // classified under the first.
  auto current4 = [&] {
    return isRead(ReadKind::check, ticket) && generation_ == ticket->owner && !closed_ && canAct_();
  };
  auto current5 = [&] { return current4() && operationID_ == operation; };
  if (!(current5() && clock_.now() < ticket->until)) {
    finishRead(ReadKind::check, ticket);
    co_return;
  }
  const State state = co_await environment.registration->state();
  if (!current5()) {
    finishRead(ReadKind::check, ticket);
    co_return;
  }
  service_ = state;
  if (clock_.now() >= ticket->until) {
    expire(ReadKind::check, ticket);
    if (state != State::enabled && !operation) presentState(state);
    finishRead(ReadKind::check, ticket);
    co_return;
  }
  if (state != State::enabled) {
    // A disabled or missing service does not settle what became of a followed start, so that case
    // is shown as startUnknown. Without an operation the registration state itself is the answer.
    if (operation)
      failure(Code::startUnknown, Stage::service);
    else
      presentState(state);
    finishRead(ReadKind::check, ticket);
    co_return;
  }
  std::optional<LocalBackendReply> reply;
  std::exception_ptr failed;
  try {
    std::shared_ptr<LocalBackendClient> client = currentClient(installation);
    // Asks about the followed operation, or sends no operation id when none is held. The exchange
    // gets the ticket's end time, leaving it whatever the registration query did not use up.
    LocalBackendRequest request = LocalBackendRequest::make(
        crypto::UUID::random().lowercaseString(), installation.descriptor().installationID(),
        LocalBackendRequest::Action::status, operation, std::nullopt);
    reply = co_await client->exchange(std::move(request), ticket->until);
  } catch (...) {
    failed = std::current_exception();
  }
  if (reply && current5()) {
    if (clock_.now() < ticket->until) {
      // Freed before adopt() for the same reason as in startRun(): the published permissions must
      // see an empty slot.
      checkFlight_.reset();
      adopt(*reply);
    } else {
      expire(ReadKind::check, ticket);
    }
  } else if (failed && current4()) {
    // The client's own deadline is this read's: a failure at that instant is
    // the expiry, shown as such, not as an unavailable service.
    if (clock_.now() >= ticket->until)
      expire(ReadKind::check, ticket);
    else
      classifyStatusFailure(failed, operation);
  }
  finishRead(ReadKind::check, ticket);
}

// Adopting replies and classifying failures.

void LocalBackendAgentController::adopt(const LocalBackendReply& reply) {
  if (requiresCompatibleUpdate_) {
    presentDescriptorMismatch();
    changed();
    return;
  }
  if (const auto* operation = reply.asOperation()) {
    const LocalBackendOperationSnapshot& snapshot = operation->snapshot;
    // Matches the foreign operation recorded by classifyStartFailure(), which is shown as needing
    // recovery instead of being adopted. The first test matters: two empty optionals compare
    // equal, so an idle snapshot without an id would otherwise be taken for a match.
    if (snapshot.operationID() && snapshot.operationID() == observedOccupiedOperation_) {
      snapshot_.reset();
      phase_ = ShownPhase::recoveryRequired;
      stage_ = Stage::exclusion;
      error_ = Code::recoveryRequired;
      message_ = LocalBackendFailurePresentation::message(Code::recoveryRequired, Stage::exclusion);
    } else {
      snapshot_ = snapshot;
      // The snapshot's id replaces the local one, and a snapshot without an id ends the following
      // of any operation.
      operationID_ = snapshot.operationID();
      phase_ = shown(snapshot.phase());
      stage_ = snapshot.stage();
      error_ = snapshot.errorCode();
      if (error_) {
        message_ = LocalBackendFailurePresentation::message(*error_, stage_);
      } else if (snapshot.phase() == Phase::idle) {
        message_ = "ローカルサーバーを起動できます。";
      } else if (snapshot.phase() == Phase::starting) {
        message_ = "ローカルサーバーを起動しています。状態を確認できます。";
      } else if (snapshot.phase() == Phase::readyOwned) {
        message_ = "ローカルサーバーの起動を確認しました。接続を確認しています。";
      } else {
        message_ = "起動サービスの状態を確認してください。";
      }
      // Notifies once per operation: if A is reported ready by three checks in a row, the callback
      // runs for the first only. It runs before changed().
      if (snapshot.phase() == Phase::readyOwned && operationID_ && operationID_ != readyNotified_) {
        readyNotified_ = operationID_;
        if (onOwnedReady) onOwnedReady();
      }
    }
  } else if (const auto* failed =
                 std::get_if<LocalBackendReply::DescriptorAdmissionFailed>(&reply.value())) {
    failure(failed->code, Stage::descriptor);
    // Overrides the phase that failure() has just set, as a refused request does not tell how the
    // earlier start ended.
    if (operationID_) phase_ = ShownPhase::unknown;
  } else {
    const auto& rejection = std::get<LocalBackendReply::JournalAdmissionFailed>(reply.value());
    failure(rejection.code(), Stage::exclusion);
    if (operationID_)
      phase_ = ShownPhase::unknown;
    else if (rejection.code() == Code::recoveryRequired)
      phase_ = ShownPhase::recoveryRequired;
  }
  changed();
}

// Decides whether the operation id may be dropped. Typed errors come first and count only if they
// carry this start's ids; one that does not match falls through to the cautious handling at the
// end.
void LocalBackendAgentController::classifyStartFailure(std::exception_ptr error,
                                                       const std::string& requestID,
                                                       const std::string& operationID) {
  const LocalBackendDescriptor* descriptor = installation_ ? &installation_->descriptor() : nullptr;
  auto matches = [&](const LocalBackendRequest& request) {
    return descriptor && request.requestID() == requestID && request.operationID() == operationID &&
           request.installationID() == descriptor->installationID() &&
           request.descriptorSHA256() == descriptor->sha256();
  };
  if (const auto* mismatch = exceptionAs<LocalBackendDescriptorMismatch>(error);
      mismatch && matches(mismatch->request())) {
    // The id has to be cleared before presenting, because presentDescriptorMismatch() picks
    // UPDATE_REQUIRED without an operation and RECOVERY_REQUIRED with one.
    if (mismatch->originalStartNotDispatched()) {
      operationID_.reset();
      dispatchedOperation_.reset();
    }
    // Latches: no path here sets it back, and from then on handle() refuses commands and the
    // presenters keep showing the mismatch.
    requiresCompatibleUpdate_ = true;
    presentDescriptorMismatch();
    return;
  }
  // The journal refused this start, so the operation is released. Installation and digest are
  // compared through the rejection rather than the request.
  if (const auto* journal = exceptionAs<LocalBackendJournalNotAdmitted>(error);
      journal && descriptor && journal->request().requestID() == requestID &&
      journal->request().operationID() == operationID &&
      journal->rejection().installationID() == descriptor->installationID() &&
      journal->rejection().descriptorSHA256() == descriptor->sha256()) {
    operationID_.reset();
    dispatchedOperation_.reset();
    snapshot_.reset();
    failure(journal->rejection().code(), Stage::exclusion);
    if (journal->rejection().code() == Code::recoveryRequired && !requiresCompatibleUpdate_)
      phase_ = ShownPhase::recoveryRequired;
    return;
  }
  if (const auto* notDispatched = exceptionAs<LocalBackendStartNotDispatched>(error);
      notDispatched && matches(notDispatched->request())) {
    operationID_.reset();
    dispatchedOperation_.reset();
    snapshot_.reset();
    failure(notDispatched->code(), Stage::service);
    return;
  }
  // The service is occupied by another operation, which is followed from now on. If A was
  // requested and the snapshot names B, operationID_ becomes B, the next check asks about B, and
  // adopt() recognises it as occupied. The presence test is needed because an empty optional also
  // differs from A.
  if (const auto* notAdmitted = exceptionAs<LocalBackendStartNotAdmitted>(error);
      notAdmitted && matches(notAdmitted->request()) && notAdmitted->snapshot().operationID() &&
      notAdmitted->snapshot().operationID() != operationID) {
    operationID_ = notAdmitted->snapshot().operationID();
    observedOccupiedOperation_ = operationID_;
    snapshot_.reset();
    failure(Code::recoveryRequired, Stage::exclusion);
    if (!requiresCompatibleUpdate_) phase_ = ShownPhase::recoveryRequired;
    return;
  }
  const std::optional<Code> mapped = LocalBackendServiceErrors::code(error);
  // After dispatch, or for an unrecognised error, the start may have taken effect. The id is kept
  // so that a status check can still resolve it.
  if (dispatchedOperation_ == operationID || !mapped) {
    failure(Code::startUnknown, stage_);
    return;
  }
  operationID_.reset();
  snapshot_.reset();
  failure(*mapped, Stage::service);
  if (auto sentence = LocalBackendServiceErrors::message(error, Stage::service))
    if (!requiresCompatibleUpdate_) message_ = *sentence;
}

// A failed check proves nothing about the start, so no path here clears operationID_. The mismatch
// must name the operation this check asked about, not the one held now.
void LocalBackendAgentController::classifyStatusFailure(
    std::exception_ptr error, const std::optional<std::string>& operation) {
  if (const auto* mismatch = exceptionAs<LocalBackendDescriptorMismatch>(error);
      mismatch && installation_ &&
      mismatch->request().installationID() == installation_->descriptor().installationID() &&
      mismatch->request().operationID() == operation) {
    requiresCompatibleUpdate_ = true;
    presentDescriptorMismatch();
    return;
  }
  const std::optional<Code> mapped = LocalBackendServiceErrors::code(error);
  if (!mapped) {
    if (operationID_)
      failure(Code::startUnknown, stage_);
    else
      failure(Code::serviceUnavailable, Stage::service);
    return;
  }
  retainFailure(*mapped, Stage::service, LocalBackendServiceErrors::message(error, Stage::service));
}

// Presenters.

void LocalBackendAgentController::presentState(State state) {
  if (requiresCompatibleUpdate_) return presentDescriptorMismatch();
  stage_ = Stage::service;
  switch (state) {
    case State::enabled:
      phase_ = ShownPhase::unavailable;
      error_.reset();
      message_ = "起動サービスの状態は未確認です。「起動状態を確認」を押してください。";
      return;
    case State::notRegistered:
      phase_ = ShownPhase::notRegistered;
      error_ = Code::serviceNotRegistered;
      message_ =
          LocalBackendFailurePresentation::message(Code::serviceNotRegistered, Stage::service);
      return;
    case State::requiresApproval:
      phase_ = ShownPhase::requiresApproval;
      error_ = Code::serviceApprovalRequired;
      message_ =
          LocalBackendFailurePresentation::message(Code::serviceApprovalRequired, Stage::service);
      return;
    case State::notFound:
      failure(Code::serviceUnavailable, Stage::service);
      return;
  }
}

// Sets the phase from the code alone, so callers wanting recoveryRequired, or unknown for another
// code, must assign it afterwards. Those callers skip the override under a required update, or
// rule that case out beforehand.
void LocalBackendAgentController::failure(Code code, Stage stage) {
  if (requiresCompatibleUpdate_) return presentDescriptorMismatch();
  // Once per change: a status read that keeps failing the same way does not
  // repeat the line.
  if (error_ != code || stage_ != stage)
    log::warning(log::Domain::localBackend, "the local backend failed at " +
                                                std::string(rawValue(stage)) + ": " +
                                                std::string(rawValue(code)));
  stage_ = stage;
  error_ = code;
  message_ = LocalBackendFailurePresentation::message(code, stage);
  phase_ = code == Code::startUnknown ? ShownPhase::unknown : ShownPhase::unavailable;
}

// For a failed status check: shows the mapped error but keeps a followed operation in the unknown
// phase. The specific message, if any, replaces the generic one last.
void LocalBackendAgentController::retainFailure(Code code, Stage stage,
                                                std::optional<std::string> message) {
  if (requiresCompatibleUpdate_) return presentDescriptorMismatch();
  failure(code, stage);
  if (operationID_) phase_ = ShownPhase::unknown;
  if (message) message_ = std::move(*message);
}

void LocalBackendAgentController::presentDescriptorMismatch() {
  stage_ = Stage::compatibility;
  error_ = Code::updateRequired;
  snapshot_.reset();
  if (operationID_) {
    phase_ = ShownPhase::recoveryRequired;
    message_ = kMismatchFollowed;
  } else {
    phase_ = ShownPhase::updateRequired;
    message_ = kMismatch;
  }
}

// Owner change and close.

void LocalBackendAgentController::updateOwner(const std::string& owner) {
  if (closed_ || owner == owner_) return;
  owner_ = owner;
  ++generation_;
  ++epoch_;
  // Taken before the client is closed and the start cancelled, so it describes the work as it was.
  // A running setup does not count as interrupted.
  const bool interrupted = startFlight_ || checkFlight_ || registrationFlight_;
  if (std::shared_ptr<LocalBackendClient> client = std::exchange(client_, nullptr)) client->close();
  if (startFlight_) startFlight_->cancel();
  service_.reset();
  if (interrupted) {
    // Keeps an operation that was sent or found occupying the service. With A dispatched, the new
    // owner sees UNKNOWN and can check on A; an id that never reached the exchange is dropped
    // instead.
    if (operationID_ &&
        (operationID_ == dispatchedOperation_ || operationID_ == observedOccupiedOperation_)) {
      failure(Code::startUnknown, stage_);
    } else {
      operationID_.reset();
      snapshot_.reset();
      phase_ = ShownPhase::unavailable;
      error_.reset();
      message_ = kOwnerChanged;
    }
  }
  // The branch above may have written its own phase and text, so the mismatch is presented again
  // last.
  if (requiresCompatibleUpdate_) presentDescriptorMismatch();
}

// Sets closed_ before cancelling anything, so tasks that resume see it and leave the view alone.
// Reads are not cancelled, only their timers; each frees its slot when it returns. Clearing the
// callbacks turns later changed() calls into no-ops.
void LocalBackendAgentController::close() {
  if (closed_) return;
  closed_ = true;
  ++generation_;
  for (auto& [kind, ticket] : reads_) ticket->deadline.cancel();
  if (startFlight_) startFlight_->cancel();
  onChange = nullptr;
  onOwnedReady = nullptr;
  if (std::shared_ptr<LocalBackendClient> client = std::exchange(client_, nullptr)) client->close();
}

}  // namespace norvale
