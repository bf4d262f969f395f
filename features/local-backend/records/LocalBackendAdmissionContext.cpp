/*
 * Fixes the time budgets of a piece of work at admission and later hands them out as deadlines.
 * The factories pass their start time through admittedAt() before the private constructor adds the
 * budgets, so no context exists for a refused clock. Afterwards nothing changes, and each deadline
 * reads the time from a copy of the same clock.
 */
#include "features/local-backend/records/LocalBackendAdmissionContext.h"

#include <cmath>

#include "features/local-backend/records/LocalBackendAdmissionBudgetFailure.h"
#include "features/local-backend/records/LocalBackendRequest.h"

namespace norvale {

namespace {
constexpr double kOpening = 5;
constexpr double kStartActive = 120;
constexpr double kStartWhole = 160;
constexpr double kReadBudget = 5;

// Also used when a caller's deadline or a request does not fit, so a mismatch does not always mean
// a bad clock.
[[noreturn]] void refuseClock() {
  throw LocalBackendAdmissionBudgetFailure(LocalBackendAdmissionBudgetFailure::Kind::mismatch);
}

// `first` read (or given), then checked against a second reading.
double admittedAt(double first, const LocalBackendSupervisorClock& clock) {
  // Zero is accepted; NaN and infinities are not.
  if (!std::isfinite(first) || first < 0) refuseClock();
  const double second = clock.now();
  // Written as a negation so that a NaN reading is refused too. Two equal readings pass.
  if (!(second >= first)) refuseClock();
  // Tests the longest budget whatever the purpose, so the shorter ends are finite as well.
  const double longest = first + kStartWhole;
  if (!std::isfinite(longest) || !(longest > 0)) refuseClock();
  return first;
}
}  // namespace

// For work accepted at 100, a START opens until 105, is active until 220 and ends at 260. For the
// other purposes all three ends are 105.
LocalBackendAdmissionContext::LocalBackendAdmissionContext(Purpose purpose,
                                                           std::optional<std::string> requestID,
                                                           double acceptedAt,
                                                           LocalBackendSupervisorClock clock)
    : id_(crypto::UUID::random()),
      purpose_(purpose),
      requestID_(std::move(requestID)),
      acceptedAt_(acceptedAt),
      activeUntil_(acceptedAt + (purpose == Purpose::start ? kStartActive : kReadBudget)),
      wholeUntil_(acceptedAt + (purpose == Purpose::start ? kStartWhole : kReadBudget)),
      openingUntil_(acceptedAt + kOpening),
      clock_(std::move(clock)) {}

LocalBackendAdmissionContext LocalBackendAdmissionContext::received(
    const LocalBackendRequest& request, LocalBackendSupervisorClock clock) {
  const double t = admittedAt(clock.now(), clock);
  const Purpose purpose =
      request.action() == LocalBackendRequest::Action::start ? Purpose::start : Purpose::status;
  return LocalBackendAdmissionContext(purpose, request.requestID(), t, std::move(clock));
}

LocalBackendAdmissionContext LocalBackendAdmissionContext::publicRead(
    LocalBackendSupervisorClock clock) {
  const double t = admittedAt(clock.now(), clock);
  return LocalBackendAdmissionContext(Purpose::publicRead, std::nullopt, t, std::move(clock));
}

LocalBackendAdmissionContext LocalBackendAdmissionContext::publicRead(
    double startedAt, double until, LocalBackendSupervisorClock clock) {
  const double t = admittedAt(startedAt, clock);
  LocalBackendAdmissionContext context(Purpose::publicRead, std::nullopt, t, std::move(clock));
  // An exact comparison of doubles, so the caller must compute `until` as the same sum. Started at
  // 100, only 105 is accepted.
  if (!(until == t + kReadBudget)) refuseClock();
  return context;
}

// A public read has no request id, so it matches no request.
void LocalBackendAdmissionContext::requireMatches(const LocalBackendRequest& request) const {
  const bool sameRequest = requestID_ && *requestID_ == request.requestID();
  const bool samePurpose =
      (purpose_ == Purpose::start && request.action() == LocalBackendRequest::Action::start) ||
      (purpose_ == Purpose::status && request.action() == LocalBackendRequest::Action::status);
  if (!sameRequest || !samePurpose) refuseClock();
}

LocalBackendWorkDeadline LocalBackendAdmissionContext::openingDeadline() const {
  // The closure owns a copy of the clock and does not refer back to this context.
  return LocalBackendWorkDeadline(openingUntil_, [clock = clock_] { return clock.now(); });
}

LocalBackendWorkDeadline LocalBackendAdmissionContext::activeDeadline() const {
  return LocalBackendWorkDeadline(activeUntil_, [clock = clock_] { return clock.now(); });
}

LocalBackendWorkDeadline LocalBackendAdmissionContext::wholeDeadline() const {
  return LocalBackendWorkDeadline(wholeUntil_, [clock = clock_] { return clock.now(); });
}

}  // namespace norvale
