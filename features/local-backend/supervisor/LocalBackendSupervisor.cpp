/*
 * Carries one start attempt from request to recorded outcome and keeps what is known of it in
 * current_, which every reply copies. A START passes through start(), reserveAttempt(),
 * reservationFinished(), runAttempt() and finished(); a STATUS that needs a fresh look passes
 * through beginStatus(), observeRuntime(), finished() and completeStatus(). Deadline timers run
 * beside both paths and turn an overdue attempt into an unknown one. Since other methods can run
 * at every co_await, a resumed task compares its attempt and generation (and status ID) with the
 * fields before it changes anything.
 */
#include "features/local-backend/supervisor/LocalBackendSupervisor.h"

#include "base/async/CancellationError.h"
#include "base/async/Executor.h"
#include "base/log/Log.h"
#include "features/local-backend/records/LocalBackendAdmissionBudgetFailure.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/supervisor/LocalBackendOperationJournal.h"
#include "features/local-backend/supervisor/LocalBackendRuntimeDriver.h"

namespace norvale {

namespace {
using Phase = LocalBackendOperationPhase;
using Budget = LocalBackendAdmissionBudgetFailure;
using Core = LocalBackendCoreFailure;

// With eight callers parked, a ninth STATUS gets the capacity failure and statusWaiters_ stops
// growing.
constexpr std::size_t kMaximumStatusWaiters = 8;

// Phases that finished() accepts as a result; idle and starting are not among them. Unknown counts
// as settled, which is what lets a later STATUS look at the runtime again.
bool settledPhase(Phase phase) {
  return phase == Phase::readyOwned || phase == Phase::unknown || phase == Phase::updateRequired ||
         phase == Phase::recoveryRequired || phase == Phase::failed;
}

// Suspends the caller until `store` hands its Completion to whoever answers.
CompletionAwaiter<LocalBackendReply> pendingReply(
    std::function<void(Completion<LocalBackendReply>)> store) {
  return CompletionAwaiter<LocalBackendReply>(
      [store = std::move(store)](Completion<LocalBackendReply> completion, const TaskContext&) {
        store(std::move(completion));
        // A pending reply cannot fail; an abandoned caller simply never sees it.
        return std::function<void()>();
      });
}
}  // namespace

LocalBackendSupervisor::LocalBackendSupervisor(
    Executor& executor, LocalBackendVerifiedInstallation installation,
    std::shared_ptr<LocalBackendOperationJournal> journal,
    std::shared_ptr<LocalBackendRuntimeDriver> driver, LocalBackendSupervisorClock clock,
    LocalBackendOperationSnapshot current)
    : executor_(executor),
      installation_(std::move(installation)),
      journal_(std::move(journal)),
      driver_(std::move(driver)),
      clock_(std::move(clock)),
      current_(std::move(current)),
      scope_(executor) {}

LocalBackendSupervisor::~LocalBackendSupervisor() {
  // The gate closes before any member is destroyed, so a progress report can no longer post.
  // scope_ is declared last and therefore destroyed first, while the fields its tasks use still
  // exist; keep it last.
  alive_->close();
}

// Keeps the snapshot's identity and runtime ID but replaces its phase, stage and error. Building
// the new snapshot can throw: open() lets that out, while reservationFinished() then keeps the old
// current_.
LocalBackendOperationSnapshot LocalBackendSupervisor::recovery(
    const LocalBackendOperationSnapshot& snapshot) {
  return LocalBackendOperationSnapshot::make(
      snapshot.installationID(), snapshot.descriptorSHA256(), snapshot.operationID(),
      Phase::recoveryRequired, LocalBackendStage::exclusion,
      LocalBackendErrorCode::recoveryRequired, snapshot.runtimeID(), false);
}

Task<std::unique_ptr<LocalBackendSupervisor>> LocalBackendSupervisor::open(
    Executor& executor, LocalBackendVerifiedInstallation installation,
    std::shared_ptr<LocalBackendOperationJournal> journal,
    std::shared_ptr<LocalBackendRuntimeDriver> driver,
    const LocalBackendAdmissionContext& admission) {
  const LocalBackendWorkDeadline opening = admission.openingDeadline();
  opening.check();
  std::optional<LocalBackendOperationSnapshot> loaded = co_await journal->load(opening);
  // The load may have used up the opening budget, so a snapshot that arrives late is not used.
  opening.check();
  const LocalBackendDescriptor& descriptor = installation.descriptor();
  std::optional<LocalBackendOperationSnapshot> current;
  if (!loaded) {
    current = LocalBackendOperationSnapshot::make(
        descriptor.installationID(), descriptor.sha256(), std::nullopt, Phase::idle,
        LocalBackendStage::service, std::nullopt, std::nullopt, true);
  } else if (loaded->installationID() != descriptor.installationID()) {
    throw Core(Core::Kind::contextMismatch);
  } else if (loaded->hasSettledReceipt()) {
    // A settled receipt outlives a change of descriptor unless it is a failure: one recorded as
    // failed under digest A becomes recoveryRequired when opened with digest B, while other
    // settled ones are kept and still carry digest A.
    const bool otherDigest = loaded->descriptorSHA256() != descriptor.sha256();
    current = loaded->phase() == Phase::failed && otherDigest ? recovery(*loaded) : *loaded;
  } else if (loaded->phase() == Phase::idle && loaded->descriptorSHA256() == descriptor.sha256()) {
    current = *loaded;
  } else {
    // A start left by an earlier life of the agent, or made for another
    // descriptor: never adopted, only reported for recovery.
    current = recovery(*loaded);
  }
  // The constructor is private, so std::make_unique could not reach it.
  co_return std::unique_ptr<LocalBackendSupervisor>(
      new LocalBackendSupervisor(executor, std::move(installation), std::move(journal),
                                 std::move(driver), admission.clock(), std::move(*current)));
}

// Nothing suspends between the checks and the setting of reservationToken_, so two STARTs cannot
// both be admitted. While a reservation is pending, current_ normally still describes the earlier
// operation, so even a repeat of the new operation ID gets reservationPending.
Task<LocalBackendReply> LocalBackendSupervisor::start(LocalBackendRequest request,
                                                      LocalBackendAdmissionContext admission) {
  admission.requireMatches(request);
  admission.activeDeadline().check();
  const LocalBackendDescriptor& descriptor = installation_.descriptor();
  if (request.action() != LocalBackendRequest::Action::start ||
      request.installationID() != descriptor.installationID() || !request.descriptorSHA256() ||
      *request.descriptorSHA256() != descriptor.sha256() || !request.operationID())
    throw Core(Core::Kind::contextMismatch);
  // A repeated START of the reported operation never starts anything.
  if (current_.operationID() == request.operationID())
    co_return LocalBackendReply::operation(request.requestID(), current_);
  // A status read in flight may still replace current_, so a START is refused until it has
  // completed.
  if (reservationToken_ || statusToken_) throw Core(Core::Kind::reservationPending);
  // driverTask_ is cleared only when finished() has recorded a result that ends the attempt. After
  // an unknown outcome of a run it stays set and keeps new starts out, even if the task itself has
  // returned.
  if (!current_.allowsNewStart() || driverTask_)
    co_return LocalBackendReply::operation(request.requestID(), current_);

  // One UUID serves twice: reservationToken_ is cleared once the journal has answered, while
  // generation_ goes on marking tasks of this attempt.
  const crypto::UUID token = crypto::UUID::random();
  Attempt attempt = Attempt::make(installation_, *request.operationID(),
                                  crypto::UUID::random().lowercaseString(), admission);
  reservationToken_ = token;
  operation_ = attempt;
  generation_ = token;
  admissionExpired_ = false;
  driverWasDispatched_ = false;
  // Started before the reservation, so the whole deadline also bounds the wait for the journal.
  deadlineTask_ = scope_.spawn(waitForWholeDeadline(attempt, token));
  co_return co_await pendingReply([&](Completion<LocalBackendReply> reply) {
    // The reply is stored before the task is spawned, so an answer finds it even if the task runs
    // at once.
    startReply_ = std::move(reply);
    startRequestID_ = request.requestID();
    reservationTask_ = scope_.spawn(reserveAttempt(admission, attempt, token));
  });
}

// Attempt and generation are taken by value because the coroutine outlives the call that spawned
// it; references would dangle after its first suspension.
Task<void> LocalBackendSupervisor::reserveAttempt(LocalBackendAdmissionContext admission,
                                                  Attempt attempt, Generation g) {
  const LocalBackendWorkDeadline active = admission.activeDeadline();
  if (!active.isOpen()) {
    reservationFailed(attempt, g);
    co_return;
  }
  std::optional<LocalBackendReservation> reservation;
  try {
    reservation = co_await journal_->reserve(attempt, active);
  } catch (const CancellationError&) {
    // Without this clause the catch-all below would swallow the cancellation, and an abandoned
    // task would go on to change the state.
    throw;
  } catch (...) {
    // The journal's reason does not matter: the attempt's outcome is unknown.
  }
  if (reservation)
    reservationFinished(*reservation, attempt, g);
  else
    reservationFailed(attempt, g);
}

Task<void> LocalBackendSupervisor::waitForWholeDeadline(Attempt attempt, Generation g) {
  const double end = attempt.wholeDeadline();
  // An early wake (a wait is at most 160 s) never ends the attempt early.
  while (clock_.now() < end) {
    co_await clock_.waitUntil(end);
    // A clock's wait may end quietly on cancellation instead of throwing. Without this check a
    // cancelled timer would keep looping and finally report the deadline.
    if ((co_await currentCancellation()).isCancelled()) co_return;
  }
  deadline(attempt, g);
}

// Answers the waiting START at most once. Moving from an optional leaves it engaged, so both are
// reset before the resolve; a second call, as when the journal answers after the deadline did,
// returns at the top.
void LocalBackendSupervisor::resolveStartReply() {
  if (!startReply_ || !startRequestID_) return;
  Completion<LocalBackendReply> reply = std::move(*startReply_);
  std::string requestID = std::move(*startRequestID_);
  startReply_.reset();
  startRequestID_.reset();
  reply.resolve(LocalBackendReply::operation(std::move(requestID), current_));
}

// Unlike matches(), this does not look at current_, which may still describe the earlier operation
// until the journal has answered.
bool LocalBackendSupervisor::reservationMatches(const Attempt& attempt, const Generation& g) const {
  return reservationToken_ == g && generation_ == g && operation_ == attempt;
}

// operation_ and generation_ stay set, so a later STATUS can still ask the driver what became of
// the attempt.
void LocalBackendSupervisor::reservationFailed(const Attempt& attempt, const Generation& g) {
  if (!reservationMatches(attempt, g)) return;
  reservationToken_.reset();
  reservationTask_.reset();
  becomeUnknown(attempt, LocalBackendStage::exclusion, std::nullopt);
  resolveStartReply();
}

// The journal has three answers: this operation is already known (Existing), another one holds the
// place (Occupied), or the attempt is newly reserved. Only the last one leads to a driver run.
void LocalBackendSupervisor::reservationFinished(const LocalBackendReservation& reservation,
                                                 const Attempt& attempt, const Generation& g) {
  if (!reservationMatches(attempt, g)) return;
  reservationToken_.reset();
  reservationTask_.reset();
  const double now = clock_.now();
  // Even a granted reservation is not used once time is up, and a deadline counts as passed at its
  // exact instant: with an active deadline of 100.0, 99.9 goes on and 100.0 becomes unknown.
  if (admissionExpired_ || now >= attempt.activeDeadline() || now >= attempt.wholeDeadline()) {
    admissionExpired_ = true;
    becomeUnknown(attempt, LocalBackendStage::exclusion, std::nullopt);
    resolveStartReply();
    return;
  }
  const LocalBackendDescriptor& descriptor = attempt.installation().descriptor();
  // Gives up this attempt in favour of the journal's snapshot. With generation_ and operation_
  // cleared, tasks of the attempt no longer match, and STATUS is answered straight from current_
  // without observing the runtime. When keep is false, the snapshot is shown as recoveryRequired.
  auto adopt = [&](const LocalBackendOperationSnapshot& snapshot, bool keep) {
    operation_.reset();
    generation_.reset();
    acceptingProgress_ = false;
    driverWasDispatched_ = false;
    if (keep) {
      current_ = snapshot;
    } else {
      try {
        current_ = recovery(snapshot);
      } catch (const LocalBackendCoreFailure&) {
        // A snapshot that cannot be reported for recovery leaves `current` as it was.
      }
    }
    if (deadlineTask_) deadlineTask_->cancel();
    deadlineTask_.reset();
    resolveStartReply();
  };
  if (const auto* existing = std::get_if<LocalBackendReservation::Existing>(&reservation.value)) {
    const LocalBackendOperationSnapshot& s = existing->snapshot;
    // The same operation may carry another descriptor digest only if it has a settled receipt that
    // is not a failure, the same exception that open() makes.
    const bool usable = s.installationID() == descriptor.installationID() &&
                        s.operationID() == attempt.operationID() &&
                        (s.descriptorSHA256() == descriptor.sha256() ||
                         (s.hasSettledReceipt() && s.phase() != Phase::failed));
    if (!usable) return reservationUncertain(attempt);
    // An operation that was begun but neither settled nor open to a new start is not resumed; it
    // goes to recovery.
    adopt(s, s.hasSettledReceipt() || s.allowsNewStart());
  } else if (const auto* occupied =
                 std::get_if<LocalBackendReservation::Occupied>(&reservation.value)) {
    const LocalBackendOperationSnapshot& s = occupied->snapshot;
    // A snapshot that allows a new start contradicts the claim that the place is occupied, so the
    // outcome is treated as unknown.
    if (s.installationID() != descriptor.installationID() || s.allowsNewStart())
      return reservationUncertain(attempt);
    adopt(s, s.hasSettledReceipt());
  } else {
    try {
      // current_ must name the new operation before the task is spawned, because matches()
      // compares the two and would otherwise turn the run away.
      current_ = attempt.snapshot(Phase::starting, LocalBackendStage::exclusion, std::nullopt,
                                  std::nullopt, false);
    } catch (const LocalBackendCoreFailure&) {
      return reservationUncertain(attempt);
    }
    acceptingProgress_ = true;
    // While this is set, STATUS is answered from current_ and no observation runs beside the
    // driver's run.
    runtimeCallActive_ = true;
    driverTask_ = scope_.spawn(runAttempt(attempt, g));
    // START is answered as soon as the run has been spawned, with the starting phase; the result
    // is seen through later requests.
    resolveStartReply();
  }
}

Task<void> LocalBackendSupervisor::runAttempt(Attempt attempt, Generation g) {
  const double now = clock_.now();
  if (now >= attempt.activeDeadline() || now >= attempt.wholeDeadline()) {
    driverDispatchExpired(attempt, g);
    co_return;
  }
  const double again = clock_.now();
  // The deadline timer or another change may have come between the spawn and this point, so the
  // attempt is checked again before anything reaches the driver.
  if (!matches(attempt, g) || admissionExpired_ || again >= attempt.activeDeadline() ||
      again >= attempt.wholeDeadline()) {
    driverDispatchExpired(attempt, g);
    co_return;
  }
  // Set before the call, because a run that throws may still have started a runtime;
  // observeRuntime() later needs this to accept a ready one.
  driverWasDispatched_ = true;
  // Runs on the driver's thread, maybe while the supervisor is being
  // destroyed: it touches no member, and posts to the executor (which
  // outlives the supervisor) only inside the gate, which the destructor
  // closes first; the posted job checks again on the main thread before it
  // enters.
  LocalBackendRuntimeDriver::Progress report = [this, &executor = executor_,
                                                alive = std::weak_ptr<LivenessGate>(alive_),
                                                attempt, g](LocalBackendRuntimeProgress x) {
    const auto gate = alive.lock();
    if (!gate) return;
    gate->enter([&] {
      executor.post([this, alive, attempt, g, x] {
        const auto still = alive.lock();
        if (still && still->isOpen()) progress(x, attempt, g);
      });
    });
  };
  std::optional<LocalBackendOperationSnapshot> result;
  try {
    result = co_await driver_->run(attempt, std::move(report));
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    // A failed run is never a failed start: its outcome is unknown.
  }
  // An attempt that was replaced during the run must not clear the flags of its successor.
  if (!matches(attempt, g)) co_return;
  runtimeCallActive_ = false;
  if (!result) {
    failed(attempt, g);
    co_return;
  }
  // The result is measured against the whole deadline, not the shorter-lived admission's one. The
  // closure copies clock_ instead of capturing this, so it does not depend on the supervisor's
  // lifetime.
  co_await finished(
      std::move(*result), attempt, g,
      LocalBackendWorkDeadline(attempt.wholeDeadline(), [clock = clock_] { return clock.now(); }));
}

// START has already been answered at this point, so only the flags and current_ change and there
// is no reply to resolve.
void LocalBackendSupervisor::driverDispatchExpired(const Attempt& attempt, const Generation& g) {
  if (!matches(attempt, g)) return;
  runtimeCallActive_ = false;
  acceptingProgress_ = false;
  admissionExpired_ = true;
  becomeUnknown(attempt, LocalBackendStage::exclusion, std::nullopt);
}

void LocalBackendSupervisor::reservationUncertain(const Attempt& attempt) {
  becomeUnknown(attempt, LocalBackendStage::exclusion, std::nullopt);
  resolveStartReply();
}

// Beyond the generation and the attempt, current_ must still show the same operation and digest,
// so nothing is written over a snapshot of another operation.
bool LocalBackendSupervisor::matches(const Attempt& attempt, const Generation& g) const {
  return generation_ == g && operation_ == attempt &&
         current_.operationID() == attempt.operationID() &&
         current_.descriptorSHA256() == attempt.installation().descriptor().sha256();
}

// A report moves only the stage; phase, error and runtime ID stay. An attempt that the deadline
// has made unknown at exclusion can thus still advance its stage, but remains unknown.
void LocalBackendSupervisor::progress(LocalBackendRuntimeProgress report, const Attempt& attempt,
                                      const Generation& g) {
  if (!matches(attempt, g) || !acceptingProgress_) return;
  if (current_.phase() != Phase::starting && current_.phase() != Phase::unknown) return;
  try {
    current_ = attempt.snapshot(current_.phase(), report.stage, current_.errorCode(),
                                current_.runtimeID(), false);
  } catch (const LocalBackendCoreFailure&) {
    // A report that cannot be shown changes nothing.
  }
}

// Keeps the last stage and runtime ID that were seen. Clearing acceptingProgress_ makes a second
// call do nothing.
void LocalBackendSupervisor::failed(const Attempt& attempt, const Generation& g) {
  if (!matches(attempt, g) || !acceptingProgress_) return;
  acceptingProgress_ = false;
  becomeUnknown(attempt, current_.stage(), current_.runtimeID());
}

// Takes the result of a run as well as that of a status observation, so both are recorded in the
// journal before current_ shows them. acceptingProgress_ must be set on entry, and finalizing_
// keeps a second result out during the recording.
Task<void> LocalBackendSupervisor::finished(LocalBackendOperationSnapshot result, Attempt attempt,
                                            Generation g, LocalBackendWorkDeadline deadline) {
  if (!matches(attempt, g) || !acceptingProgress_ || finalizing_) co_return;
  const LocalBackendDescriptor& descriptor = attempt.installation().descriptor();
  // A result for another installation, digest or operation, or one still in progress, counts as a
  // failed run.
  if (result.installationID() != descriptor.installationID() ||
      result.descriptorSHA256() != descriptor.sha256() ||
      result.operationID() != attempt.operationID() || !settledPhase(result.phase())) {
    failed(attempt, g);
    co_return;
  }
  if (clock_.now() >= deadline.end()) {
    acceptingProgress_ = false;
    becomeUnknown(attempt, result.stage(), result.runtimeID());
    co_return;
  }
  // Both flags change before the first suspension: late progress can no longer alter current_, and
  // no new observation starts while the journal is writing.
  acceptingProgress_ = false;
  finalizing_ = true;
  // No request may see a ready server while its change is being recorded.
  if (current_.phase() == Phase::readyOwned && result.phase() != Phase::readyOwned)
    becomeUnknown(attempt, result.stage(), current_.runtimeID());
  if (!deadline.isOpen()) {
    if (matches(attempt, g)) {
      finalizing_ = false;
      becomeUnknown(attempt, LocalBackendStage::cleanup, result.runtimeID());
    }
    co_return;
  }
  bool recorded = false;
  try {
    deadline.check();
    co_await journal_->record(result, attempt, deadline);
    recorded = true;
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    // Not recorded: the outcome stays unknown below.
  }
  // The attempt may have been replaced while the journal was writing; finalizing_ then no longer
  // belongs to this call.
  if (!matches(attempt, g)) co_return;
  finalizing_ = false;
  if (!recorded) {
    becomeUnknown(attempt, LocalBackendStage::cleanup, result.runtimeID());
  } else if (clock_.now() < deadline.end()) {
    // Evaluated before result is moved from. A ready runtime ends the attempt, and so does
    // confirmed cleanup without a runtime ID; a failed result that still names a runtime is shown,
    // but the timer and driverTask_ stay.
    const bool ended =
        result.phase() == Phase::readyOwned || (result.cleanupConfirmed() && !result.runtimeID());
    current_ = std::move(result);
    if (ended) {
      if (deadlineTask_) deadlineTask_->cancel();
      deadlineTask_.reset();
      driverTask_.reset();
    }
  } else {
    becomeUnknown(attempt, result.stage(), result.runtimeID());
  }
}

void LocalBackendSupervisor::deadline(const Attempt& attempt, const Generation& g) {
  if (generation_ != g || !(operation_ == attempt)) return;
  // START is answered now, though the journal is still busy. reservationToken_ stays set, so new
  // operations are refused until the journal answers and reservationFinished() finds
  // admissionExpired_.
  if (reservationToken_ == g) {
    admissionExpired_ = true;
    becomeUnknown(attempt, LocalBackendStage::exclusion, std::nullopt);
    resolveStartReply();
    return;
  }
  if (!matches(attempt, g)) return;
  // The timer must not overwrite an outcome that is already ready or fully cleaned up.
  if (current_.phase() == Phase::readyOwned ||
      (current_.cleanupConfirmed() && !current_.runtimeID()))
    return;
  becomeUnknown(attempt, current_.stage(), current_.runtimeID());
}

// Changes current_ only; tokens, tasks and flags are left to the caller, as is answering any
// pending reply.
void LocalBackendSupervisor::becomeUnknown(const Attempt& attempt, LocalBackendStage stage,
                                           std::optional<std::string> runtimeID) {
  log::warning(log::Domain::localBackend, "the local backend's start is given up as unknown at " +
                                              std::string(rawValue(stage)));
  try {
    current_ = attempt.snapshot(Phase::unknown, stage, LocalBackendErrorCode::startUnknown,
                                std::move(runtimeID), false);
  } catch (const LocalBackendCoreFailure&) {
    // Left as it was: a snapshot that cannot be built is never reported.
  }
}

// Status reads.

bool LocalBackendSupervisor::needsOwnedStatus() const {
  // True when a settled phase may still have a runtime behind it. Failed with cleanup confirmed
  // and no runtime ID gives false; failed without confirmed cleanup gives true; starting gives
  // false.
  return settledPhase(current_.phase()) && !(current_.cleanupConfirmed() && !current_.runtimeID());
}

Task<LocalBackendReply> LocalBackendSupervisor::status(LocalBackendRequest request,
                                                       LocalBackendAdmissionContext admission) {
  admission.requireMatches(request);
  const LocalBackendWorkDeadline whole = admission.wholeDeadline();
  whole.check();
  if (request.action() != LocalBackendRequest::Action::status ||
      request.installationID() != current_.installationID())
    throw Core(Core::Kind::contextMismatch);
  // A pending reservation blocks STATUS, except after the deadline has already made the attempt
  // unknown; that snapshot can be reported while the journal is still busy.
  if (reservationToken_ && !(admissionExpired_ && current_.phase() == Phase::unknown))
    throw Core(Core::Kind::reservationPending);
  if (request.operationID() && current_.operationID() != request.operationID())
    throw Core(Core::Kind::contextMismatch);
  if (reservationToken_ || !needsOwnedStatus() || runtimeCallActive_ || !operation_ || !generation_)
    co_return LocalBackendReply::operation(request.requestID(), current_);
  // The timer task may not have run yet although the time has passed, so the expiry is applied
  // here first and the new caller does not join a dead wait.
  if (statusToken_ && clock_.now() >= statusDeadlineAt_)
    statusDeadline(*operation_, *generation_, *statusToken_);
  // After an expiry the driver may still be observing, so callers get the unknown snapshot at
  // once. The same holds while a run's result is being recorded.
  if (statusExpired_ || (finalizing_ && !statusToken_))
    co_return LocalBackendReply::operation(request.requestID(), current_);
  if (statusWaiters_.size() >= kMaximumStatusWaiters) throw Budget(Budget::Kind::capacity);
  LocalBackendReply reply = co_await pendingReply([&](Completion<LocalBackendReply> completion) {
    statusWaiters_.push_back({request.requestID(), std::move(completion)});
    // The first waiter starts the observation and sets its deadline; later ones join it. If the
    // first may wait until 50 and the second until 80, both are answered by the deadline at 50.
    if (!statusToken_) beginStatus(*operation_, *generation_, whole);
  });
  const auto* operation = reply.asOperation();
  // An unknown outcome is returned even to a caller whose own time has run out; any other snapshot
  // is subject to the check below, which throws when late.
  if (operation && operation->snapshot.phase() == Phase::unknown) co_return reply;
  whole.check();
  co_return reply;
}

void LocalBackendSupervisor::beginStatus(const Attempt& attempt, const Generation& g,
                                         LocalBackendWorkDeadline deadline) {
  if (statusToken_ || reconcileTask_ || runtimeCallActive_ || finalizing_) return;
  const crypto::UUID statusID = crypto::UUID::random();
  // Token and deadline are set before the tasks are spawned, because both tasks compare against
  // them.
  statusToken_ = statusID;
  statusExpired_ = false;
  statusDeadlineAt_ = deadline.end();
  statusDeadlineTask_ = scope_.spawn(waitForStatusDeadline(attempt, g, statusID, deadline.end()));
  reconcileTask_ = scope_.spawn(observeRuntime(attempt, g, statusID, deadline));
}

Task<void> LocalBackendSupervisor::waitForStatusDeadline(Attempt attempt, Generation g,
                                                         crypto::UUID statusID, double end) {
  while (clock_.now() < end) {
    co_await clock_.waitUntil(end);
    if ((co_await currentCancellation()).isCancelled()) co_return;
  }
  statusDeadline(attempt, g, statusID);
}

Task<void> LocalBackendSupervisor::observeRuntime(Attempt attempt, Generation g,
                                                  crypto::UUID statusID,
                                                  LocalBackendWorkDeadline deadline) {
  if (!deadline.isOpen()) {
    statusReadFailed(attempt, g, statusID);
    co_return;
  }
  std::optional<LocalBackendOperationSnapshot> observed;
  try {
    observed = co_await driver_->observe(attempt, deadline);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    // A failed observation reads as an unknown outcome.
  }
  if (!observed) {
    statusReadFailed(attempt, g, statusID);
    co_return;
  }
  // The read may have been completed or replaced during the wait, and its answer must then not
  // touch current_.
  if (!statusMatches(attempt, g, statusID)) co_return;
  // A runtime that merely reports itself ready is adopted only when this
  // supervisor dispatched the run of the attempt.
  if (needsOwnedStatus() && !runtimeCallActive_ && !finalizing_ &&
      (observed->phase() != Phase::readyOwned || driverWasDispatched_)) {
    // The earlier run left this cleared, and finished() ignores a result without it.
    acceptingProgress_ = true;
    co_await finished(
        std::move(*observed), attempt, g,
        LocalBackendWorkDeadline(statusDeadlineAt_, [clock = clock_] { return clock.now(); }));
    // Waiters are answered with whatever finished() made of current_, be it the observed result or
    // unknown.
    completeStatus(attempt, g, statusID);
  } else {
    statusReadFailed(attempt, g, statusID);
  }
}

bool LocalBackendSupervisor::statusMatches(const Attempt& attempt, const Generation& g,
                                           const crypto::UUID& statusID) const {
  return statusToken_ == statusID && matches(attempt, g);
}

// Answers the waiters but keeps statusToken_, so no second observation starts while the driver is
// still in the first; completeStatus() clears it when the driver returns.
void LocalBackendSupervisor::statusDeadline(const Attempt& attempt, const Generation& g,
                                            const crypto::UUID& statusID) {
  if (!statusMatches(attempt, g, statusID)) return;
  statusExpired_ = true;
  becomeUnknown(attempt, LocalBackendStage::readiness, current_.runtimeID());
  resolveStatusWaiters();
}

void LocalBackendSupervisor::statusReadFailed(const Attempt& attempt, const Generation& g,
                                              const crypto::UUID& statusID) {
  if (!statusMatches(attempt, g, statusID)) return;
  becomeUnknown(attempt, LocalBackendStage::readiness, current_.runtimeID());
  completeStatus(attempt, g, statusID);
}

// Ends the observation and allows the next one. If the deadline passed without its timer having
// run, statusDeadline() first makes the outcome unknown and answers the waiters, and the second
// resolve finds an empty list.
void LocalBackendSupervisor::completeStatus(const Attempt& attempt, const Generation& g,
                                            const crypto::UUID& statusID) {
  if (!statusMatches(attempt, g, statusID)) return;
  if (!statusExpired_ && clock_.now() >= statusDeadlineAt_) statusDeadline(attempt, g, statusID);
  resolveStatusWaiters();
  statusToken_.reset();
  statusExpired_ = false;
  reconcileTask_.reset();
  if (statusDeadlineTask_) statusDeadlineTask_->cancel();
  statusDeadlineTask_.reset();
}

// The list is taken out first, so a caller that resumes and asks again joins a new list instead of
// the one being walked. clear() is needed because a moved-from vector has no specified content.
void LocalBackendSupervisor::resolveStatusWaiters() {
  std::vector<StatusWaiter> waiters = std::move(statusWaiters_);
  statusWaiters_.clear();
  for (StatusWaiter& waiter : waiters)
    waiter.reply.resolve(LocalBackendReply::operation(std::move(waiter.requestID), current_));
}

}  // namespace norvale
