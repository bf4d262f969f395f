/*
 * Sends requests over a data transport and turns whatever comes back into one checked reply or one
 * typed error. exchange() refuses bad requests before sending, then records the exchange in
 * pending_ under its authority's id and starts a deadline task. Transport results are posted to
 * the executor, where received() has judgeReply() or consistentError() compare them with the
 * request. Reply, deadline and caller cancellation all end in finish(), which removes the entry,
 * so whoever comes second finds nothing to do; close() empties the whole map itself.
 */
#include "features/local-backend/link/LocalBackendClient.h"

#include <cmath>

#include "base/async/Executor.h"
#include "base/check/ExceptionAs.h"
#include "features/local-backend/link/LocalBackendClientFailure.h"
#include "features/local-backend/link/LocalBackendDescriptorMismatch.h"
#include "features/local-backend/link/LocalBackendJournalNotAdmitted.h"
#include "features/local-backend/link/LocalBackendSendAuthority.h"
#include "features/local-backend/link/LocalBackendStartNotAdmitted.h"
#include "features/local-backend/link/LocalBackendStartNotDispatched.h"

namespace norvale {

namespace {
using Action = LocalBackendRequest::Action;
constexpr std::size_t kMaximumExchanges = 8;

std::exception_ptr unconfirmed() {
  return std::make_exception_ptr(
      LocalBackendClientFailure(LocalBackendClientFailure::Kind::unconfirmed));
}

// To be used only where transport_->send has not been called: it lets a START say for certain that
// it was not dispatched. A STATUS has no such error and gets the plain unconfirmed one.
std::exception_ptr beforeSendFailure(const LocalBackendRequest& request,
                                     LocalBackendErrorCode code) {
  if (request.action() == Action::status) return unconfirmed();
  return std::make_exception_ptr(LocalBackendStartNotDispatched(request, code));
}
}  // namespace

LocalBackendClient::LocalBackendClient(Executor& executor,
                                       LocalBackendVerifiedInstallation installation,
                                       std::shared_ptr<LocalBackendDataTransport> transport,
                                       LocalBackendSupervisorClock clock)
    : executor_(executor),
      installation_(std::move(installation)),
      transport_(std::move(transport)),
      clock_(std::move(clock)),
      scope_(executor) {}

// Open exchanges are rejected first, while all members still exist. Closing the gate then stops
// late completions from posting, and jobs already posted find it closed or gone and leave the
// client alone.
LocalBackendClient::~LocalBackendClient() {
  close();
  alive_->close();
}

Task<LocalBackendReply> LocalBackendClient::exchange(LocalBackendRequest request,
                                                     std::optional<double> deadlineAt) {
  if (closed_ || pending_.size() >= kMaximumExchanges)
    std::rethrow_exception(beforeSendFailure(request, LocalBackendErrorCode::serviceUnavailable));
  const LocalBackendDescriptor& descriptor = installation_.descriptor();
  // The digest is optional in a request and is compared only when present; the installation id
  // must match in each case.
  if (request.installationID() != descriptor.installationID() ||
      (request.descriptorSHA256() && *request.descriptorSHA256() != descriptor.sha256()))
    std::rethrow_exception(beforeSendFailure(request, LocalBackendErrorCode::installationMismatch));
  const double now = clock_.now();
  const double limit = now + (request.action() == Action::start ? 160.0 : 5.0);
  // A caller can shorten the limit but not extend it: for a STATUS, a deadline of now + 60 becomes
  // now + 5, while now + 2 stays as it is.
  const double until = deadlineAt ? std::min(*deadlineAt, limit) : limit;
  // A deadline equal to now counts as past. A NaN deadline passes through std::min unchanged and
  // is caught here, whereas positive infinity has already been cut to the limit.
  if (!std::isfinite(until) || !(until > now))
    std::rethrow_exception(beforeSendFailure(request, LocalBackendErrorCode::serviceUnavailable));
  // Encoding may throw, so it comes before anything is recorded or scheduled and a failure leaves
  // no entry behind.
  std::string encoded = request.encoded();
  auto authority = std::make_shared<LocalBackendSendAuthority>(request, until, clock_);
  const Key id = authority->id().bytes();

  co_return co_await CompletionAwaiter<LocalBackendReply>([&](Completion<LocalBackendReply> reply,
                                                              const TaskContext&) {
    TaskHandle deadline = scope_.spawn(expireAt(id, until));
    // The entry must exist before the send, since a result whose id is not in the map is dropped.
    pending_.emplace(id, Pending{request, reply, deadline, until, authority});
    // The clock is read again because time has passed since the limit was worked out. If it has
    // run out, nothing was sent and a START can still be reported as not dispatched.
    if (clock_.now() < until) {
      // The completion may run on the transport's thread while the client
      // is being destroyed: it touches no member, and posts to the
      // executor (which outlives the client) only inside the gate, which
      // the destructor closes first; the job checks on the main thread.
      transport_->send(std::move(encoded), authority,
                       [this, &executor = executor_, alive = std::weak_ptr<LivenessGate>(alive_),
                        id](LocalBackendDataTransport::Result result) {
                         const auto gate = alive.lock();
                         if (!gate) return;
                         gate->enter([&] {
                           executor.post([this, alive, id, result = std::move(result)] {
                             const auto still = alive.lock();
                             if (still && still->isOpen()) received(id, result);
                           });
                         });
                       });
    } else {
      finish(id, beforeSendFailure(request, LocalBackendErrorCode::serviceUnavailable));
    }
    // A caller that gives up leaves the outcome unconfirmed.
    return std::function<void()>([this, alive = std::weak_ptr<LivenessGate>(alive_), id] {
      const auto still = alive.lock();
      if (still && still->isOpen()) finish(id, unconfirmed());
    });
  });
}

// finish() and close() cancel this task, which then returns without touching the exchange. Should
// it get past the loop after the exchange has ended, finish() finds no entry.
Task<void> LocalBackendClient::expireAt(Key id, double until) {
  // An early wake (a wait is at most 160 s) never ends the exchange early.
  while (clock_.now() < until) {
    co_await clock_.waitUntil(until);
    if ((co_await currentCancellation()).isCancelled()) co_return;
  }
  finish(id, unconfirmed());
}

// Runs on the executor. A missing entry means the exchange has already ended, and the result is
// ignored.
void LocalBackendClient::received(const Key& id, LocalBackendDataTransport::Result result) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  const Pending& pending = it->second;
  // Lateness is judged when the result is handled here, not when the transport delivered it. With
  // a limit of 105, a result handled at exactly 105 is late, and even a typed error then becomes
  // unconfirmed.
  if (!(clock_.now() < pending.until)) return finish(id, unconfirmed());
  if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
    return finish(id, consistentError(pending, *error) ? *error : unconfirmed());
  }
  std::optional<LocalBackendReply> reply;
  try {
    reply = LocalBackendReply::decode(std::get<std::string>(result));
  } catch (...) {
    return finish(id, unconfirmed());
  }
  if (std::exception_ptr refused = judgeReply(pending, *reply)) return finish(id, refused);
  finish(id, std::move(*reply));
}

// Returns null when the reply may go to the caller, otherwise the error to reject with. Identity
// is checked first, so a reply to some other request can't produce a specific error.
std::exception_ptr LocalBackendClient::judgeReply(const Pending& pending,
                                                  const LocalBackendReply& reply) const {
  const LocalBackendRequest& request = pending.request;
  const LocalBackendDescriptor& descriptor = installation_.descriptor();
  const bool start = request.action() == Action::start;
  if (const auto* operation = reply.asOperation()) {
    const LocalBackendOperationSnapshot& snapshot = operation->snapshot;
    if (operation->requestID != request.requestID() ||
        snapshot.installationID() != request.installationID())
      return unconfirmed();
    if (snapshot.descriptorSHA256() != descriptor.sha256())
      return std::make_exception_ptr(LocalBackendDescriptorMismatch(request, snapshot, false));
    // Must come before the operation check below, which would turn this case into unconfirmed. If
    // a START for operation A is answered with operation B and no new start is allowed, A was not
    // admitted; if a new start is allowed, the answer falls through and is unconfirmed.
    if (start && snapshot.operationID() && snapshot.operationID() != request.operationID() &&
        !snapshot.allowsNewStart())
      return std::make_exception_ptr(LocalBackendStartNotAdmitted(request, snapshot));
    // A STATUS that names no operation accepts a snapshot of whichever operation the agent
    // reports.
    if (request.operationID() && snapshot.operationID() != request.operationID())
      return unconfirmed();
    return nullptr;
  }
  if (const auto* failed =
          std::get_if<LocalBackendReply::DescriptorAdmissionFailed>(&reply.value())) {
    if (failed->requestID != request.requestID()) return unconfirmed();
    // For a START this refusal is an error; for a STATUS it is a valid answer and is returned as a
    // reply.
    if (start)
      return std::make_exception_ptr(LocalBackendStartNotDispatched(request, failed->code));
    return nullptr;
  }
  const auto& rejection = std::get<LocalBackendReply::JournalAdmissionFailed>(reply.value());
  if (rejection.requestID() != request.requestID() ||
      rejection.installationID() != descriptor.installationID() ||
      rejection.descriptorSHA256() != descriptor.sha256())
    return unconfirmed();
  if (start) return std::make_exception_ptr(LocalBackendJournalNotAdmitted(request, rejection));
  return nullptr;
}

// Lets a typed error from the transport through only if its contents fit this request and
// installation; received() replaces the rest with unconfirmed. The two START errors are also
// refused when the request was a STATUS.
bool LocalBackendClient::consistentError(const Pending& pending, std::exception_ptr error) const {
  const LocalBackendRequest& request = pending.request;
  const LocalBackendDescriptor& descriptor = installation_.descriptor();
  const bool start = request.action() == Action::start;
  if (const auto* mismatch = exceptionAs<LocalBackendDescriptorMismatch>(error))
    return mismatch->request() == request &&
           mismatch->snapshot().installationID() == request.installationID() &&
           mismatch->snapshot().descriptorSHA256() != descriptor.sha256();
  if (const auto* refused = exceptionAs<LocalBackendJournalNotAdmitted>(error))
    return refused->request() == request &&
           refused->rejection().installationID() == descriptor.installationID() &&
           refused->rejection().descriptorSHA256() == descriptor.sha256();
  if (const auto* notDispatched = exceptionAs<LocalBackendStartNotDispatched>(error))
    return start && notDispatched->request() == request;
  if (const auto* notAdmitted = exceptionAs<LocalBackendStartNotAdmitted>(error)) {
    const LocalBackendOperationSnapshot& snapshot = notAdmitted->snapshot();
    return start && notAdmitted->request() == request &&
           snapshot.installationID() == request.installationID() &&
           snapshot.descriptorSHA256() == descriptor.sha256() && snapshot.operationID() &&
           snapshot.operationID() != request.operationID() && !snapshot.allowsNewStart();
  }
  return false;
}

void LocalBackendClient::finish(const Key& id,
                                std::variant<LocalBackendReply, std::exception_ptr> result) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  // The entry leaves the map before the caller is resumed, so a caller that starts another
  // exchange at once finds the slot free and a second finish() for this id does nothing.
  Pending pending = std::move(it->second);
  pending_.erase(it);
  pending.authority->retire();
  transport_->retire(pending.authority);
  pending.deadline.cancel();
  if (auto* reply = std::get_if<LocalBackendReply>(&result))
    pending.reply.resolve(std::move(*reply));
  else
    pending.reply.reject(std::get<std::exception_ptr>(result));
}

void LocalBackendClient::close() {
  if (closed_) return;
  // Set before anything is rejected, so a caller that reacts to the rejection with a new exchange
  // is refused instead of being added to the map.
  closed_ = true;
  transport_->close();
  // The loop walks a local copy, so code resumed by a rejection can't change the map under it.
  // Results still on their way find pending_ empty.
  std::map<Key, Pending> open = std::move(pending_);
  pending_.clear();
  for (auto& [id, pending] : open) {
    pending.authority->retire();
    pending.deadline.cancel();
    pending.reply.reject(unconfirmed());
  }
}

}  // namespace norvale
