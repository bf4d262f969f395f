#pragma once

#include <optional>
#include <string>

#include "base/crypto/UUID.h"
#include "features/local-backend/records/LocalBackendSupervisorClock.h"
#include "features/local-backend/records/LocalBackendWorkDeadline.h"

namespace norvale {

class LocalBackendRequest;

// The time budgets of one piece of local backend work, fixed when it was
// admitted: opening, active and whole ends, in seconds on `clock`.
// START 5/120/160 s, STATUS and public reads 5/5/5 s. Immutable; any thread.
class LocalBackendAdmissionContext {
 public:
  enum class Purpose { start, status, publicRead };

  // Each throws LocalBackendAdmissionBudgetFailure(mismatch) for a clock
  // reading that is negative, not finite, running backwards or too large.
  static LocalBackendAdmissionContext received(const LocalBackendRequest& request,
                                               LocalBackendSupervisorClock clock);
  static LocalBackendAdmissionContext publicRead(LocalBackendSupervisorClock clock);
  // A read that began at `startedAt` with its caller's deadline `until`,
  // which must be exactly startedAt + 5.
  static LocalBackendAdmissionContext publicRead(double startedAt, double until,
                                                 LocalBackendSupervisorClock clock);

  // mismatch unless made for this request and its action.
  void requireMatches(const LocalBackendRequest& request) const;

  const crypto::UUID& id() const { return id_; }
  Purpose purpose() const { return purpose_; }
  const std::optional<std::string>& requestID() const { return requestID_; }
  double acceptedAt() const { return acceptedAt_; }
  double activeUntil() const { return activeUntil_; }
  double wholeUntil() const { return wholeUntil_; }
  double openingUntil() const { return openingUntil_; }
  const LocalBackendSupervisorClock& clock() const { return clock_; }

  LocalBackendWorkDeadline openingDeadline() const;
  LocalBackendWorkDeadline activeDeadline() const;
  LocalBackendWorkDeadline wholeDeadline() const;

 private:
  LocalBackendAdmissionContext(Purpose purpose, std::optional<std::string> requestID,
                               double acceptedAt, LocalBackendSupervisorClock clock);

  crypto::UUID id_;
  Purpose purpose_;
  std::optional<std::string> requestID_;
  double acceptedAt_;
  double activeUntil_;
  double wholeUntil_;
  double openingUntil_;
  LocalBackendSupervisorClock clock_;
};

}  // namespace norvale
