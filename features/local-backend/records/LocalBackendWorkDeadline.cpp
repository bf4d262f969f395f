/*
 * Judges a deadline by reading its clock afresh on each call, so an open answer holds only for
 * that moment.
 */
#include "features/local-backend/records/LocalBackendWorkDeadline.h"

#include <algorithm>
#include <cmath>

#include "features/local-backend/records/LocalBackendAdmissionBudgetFailure.h"

namespace norvale {

bool LocalBackendWorkDeadline::isOpen() const {
  const double reading = now_();
  // An infinite end counts as closed, not as unlimited.
  return std::isfinite(end_) && std::isfinite(reading) && reading < end_;
}

void LocalBackendWorkDeadline::check() const {
  if (!isOpen())
    throw LocalBackendAdmissionBudgetFailure(LocalBackendAdmissionBudgetFailure::Kind::expired);
}

// Can only shorten: an end of 100 capped at 130 stays 100, and at 40 becomes 40.
LocalBackendWorkDeadline LocalBackendWorkDeadline::capped(double limit) const {
  return LocalBackendWorkDeadline(std::min(end_, limit), now_);
}

}  // namespace norvale
