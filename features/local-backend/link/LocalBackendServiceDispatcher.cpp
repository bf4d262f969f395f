/*
 * Admits a request, makes sure there is an owner, then forwards the request to the owner's
 * supervisor. The first request without an owner starts a shared opening, and later ones await the
 * same task. Each waiter then settles the outcome for itself against the deadlines, and the first
 * to resume adopts the owner or clears the opening. The members are used without locks, so all of
 * this must stay on the one executor, and state read before a co_await may have changed after it.
 */
#include "features/local-backend/link/LocalBackendServiceDispatcher.h"

#include "base/check/ExceptionAs.h"
#include "features/local-backend/link/LocalBackendAgentFactory.h"
#include "features/local-backend/link/LocalBackendPreintentFailure.h"
#include "features/local-backend/link/LocalBackendServiceAdmissionFailure.h"
#include "features/local-backend/records/LocalBackendAdmissionBudgetFailure.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/supervisor/LocalBackendSupervisor.h"

namespace norvale {

namespace {
using Budget = LocalBackendAdmissionBudgetFailure;
constexpr std::size_t kMaximumRequests = 8;
}  // namespace

LocalBackendServiceDispatcher::LocalBackendServiceDispatcher(
    Executor& executor, std::shared_ptr<LocalBackendAgentFactory> factory)
    : factory_(std::move(factory)), scope_(executor) {}

// scope_ is the last member declared and so the first destroyed, ahead of the opening state and
// the owner.
LocalBackendServiceDispatcher::~LocalBackendServiceDispatcher() = default;

Task<LocalBackendReply> LocalBackendServiceDispatcher::handle(
    LocalBackendRequest request, LocalBackendAdmissionContext admission) {
  // Both checks come before the id is recorded, so a request refused here leaves nothing to
  // release.
  admission.requireMatches(request);
  admission.activeDeadline().check();
  const auto id = admission.id().bytes();
  // Requests waiting for an opening count as well as those at the supervisor. An id already in
  // progress gets the same capacity failure as a ninth request.
  if (pendingRequests_.size() >= kMaximumRequests || pendingRequests_.contains(id))
    throw Budget(Budget::Kind::capacity);
  pendingRequests_.insert(id);
  // Frees the slot on every way out of the coroutine, thrown failures included. It is created
  // after the insert, so a refused duplicate does not erase the id of the request still running.
  struct Release {
    LocalBackendServiceDispatcher& dispatcher;
    std::array<std::uint8_t, 16> id;
    ~Release() { dispatcher.pendingRequests_.erase(id); }
  } release{*this, id};

  if (owner_) co_return co_await dispatch(request, admission);
  // The test below is strict: if the last opening settled at 12.0, a request accepted at 11.0 is
  // refused as expired, while one accepted at 12.0 may open again.
  if (!opening_) {
    // A request already waiting when the last opening ended does not start another.
    if (lastOpeningSettledAt_ && *lastOpeningSettledAt_ > admission.acceptedAt())
      throw Budget(Budget::Kind::expired);
    openingID_ = crypto::UUID::random();
    openingClock_ = admission.clock();
    openingDeadline_ = admission.openingDeadline();
    opening_ = SharedTask<Owner>(scope_, runOpening(admission));
  }
  if (!openingID_ || !openingDeadline_)
    throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::invalidState);
  // Copied before the wait because another waiter may resume first and reset the members through
  // clearOpening.
  const crypto::UUID token = *openingID_;
  const LocalBackendWorkDeadline openingDeadline = *openingDeadline_;
  const SharedTask<Owner> opening = *opening_;

  std::optional<Owner> opened;
  std::exception_ptr failure;
  try {
    opened = co_await opening;
  } catch (...) {
    failure = std::current_exception();
  }
  // A request that joined late has its own opening deadline, so both must still be open for a
  // refusal to be reported as a reply.
  const bool inOpeningBudget = openingDeadline.isOpen() && admission.openingDeadline().isOpen();
  if (opened) {
    if (!openingDeadline.isOpen() || !admission.activeDeadline().isOpen()) {
      // A late opening is a failure like any other: nothing of it is adopted,
      // and the next request opens afresh.
      clearOpening(token);
      throw Budget(Budget::Kind::expired);
    }
    // With several waiters the first to resume installs its copy, and the others keep the owner
    // already there.
    if (!owner_) owner_ = std::move(*opened);
    clearOpening(token);
    co_return co_await dispatch(request, admission);
  }
  // Cleared before the failure is sorted, so a later request can open again whichever branch is
  // taken.
  clearOpening(token);
  if (const auto* admissionFailure = exceptionAs<LocalBackendServiceAdmissionFailure>(failure)) {
    if (!inOpeningBudget) throw Budget(Budget::Kind::expired);
    co_return LocalBackendReply::descriptorAdmissionFailed(
        request.requestID(),
        admissionFailure->kind() == LocalBackendServiceAdmissionFailure::Kind::descriptorInvalid
            ? LocalBackendErrorCode::descriptorInvalid
            : LocalBackendErrorCode::descriptorRequired);
  }
  const auto* preintent = exceptionAs<LocalBackendPreintentFailure>(failure);
  // Any other failure is the caller's to see.
  if (preintent == nullptr) std::rethrow_exception(failure);
  // If an owner has been adopted by now, the refusal no longer matters and the request is
  // dispatched as usual.
  if (!owner_) {
    if (!inOpeningBudget) throw Budget(Budget::Kind::expired);
    co_return LocalBackendReply::journalAdmissionFailed(LocalBackendJournalAdmissionRejection::make(
        request, preintent->installation(), preintent->code()));
  }
  co_return co_await dispatch(request, admission);
}

Task<LocalBackendServiceDispatcher::Owner> LocalBackendServiceDispatcher::runOpening(
    LocalBackendAdmissionContext admission) {
  // The deadline is checked again after each await, so a late load never goes on to open a
  // supervisor and a late supervisor is not returned.
  const LocalBackendWorkDeadline opening = admission.openingDeadline();
  opening.check();
  LocalBackendVerifiedInstallation installation = co_await factory_->loadInstallation(admission);
  opening.check();
  std::shared_ptr<LocalBackendSupervisor> supervisor =
      co_await factory_->openSupervisor(installation, admission);
  opening.check();
  co_return Owner{std::move(installation), std::move(supervisor)};
}

// The references point into handle's coroutine frame, which stays suspended until this task
// finishes. owner_ must already be set.
Task<LocalBackendReply> LocalBackendServiceDispatcher::dispatch(
    const LocalBackendRequest& request, const LocalBackendAdmissionContext& admission) {
  if (owner_->installation.descriptor().installationID() != request.installationID())
    throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::contextMismatch);
  std::shared_ptr<LocalBackendSupervisor> supervisor = owner_->supervisor;
  // A START answer is returned as it comes, whereas a STATUS answer must also pass the whole
  // deadline below, unless its phase is unknown.
  if (request.action() == LocalBackendRequest::Action::start)
    co_return co_await supervisor->start(request, admission);
  LocalBackendReply reply = co_await supervisor->status(request, admission);
  const auto* operation = reply.asOperation();
  // An UNKNOWN answer is never withheld: it is what a late caller must see.
  if (operation && operation->snapshot.phase() == LocalBackendOperationPhase::unknown)
    co_return reply;
  admission.wholeDeadline().check();
  co_return reply;
}

void LocalBackendServiceDispatcher::clearOpening(const crypto::UUID& token) {
  // The second waiter of an opening finds it already cleared, perhaps with a newer one under way.
  // The token keeps it from wiping that one or moving the settled time.
  if (!openingID_ || !(*openingID_ == token)) return;
  // Read from the opening's own clock, so it must happen before the clock is reset below.
  lastOpeningSettledAt_ =
      openingClock_ ? std::optional<double>(openingClock_->now()) : std::nullopt;
  opening_.reset();
  openingID_.reset();
  openingClock_.reset();
  openingDeadline_.reset();
}

}  // namespace norvale
