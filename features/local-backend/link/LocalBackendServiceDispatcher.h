#pragma once

#include <memory>
#include <optional>
#include <set>

#include "base/async/SharedTask.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/local-backend/link/LocalBackendRequestHandler.h"
#include "features/local-backend/records/LocalBackendAdmissionContext.h"
#include "features/local-backend/records/LocalBackendReply.h"
#include "features/local-backend/records/LocalBackendRequest.h"
#include "features/local-backend/records/LocalBackendVerifiedInstallation.h"

namespace norvale {

class Executor;
class LocalBackendAgentFactory;
class LocalBackendSupervisor;

// Inside the helper agent: every admitted request ends here. Opens the
// installation once through the agent's factory (requests that arrive
// meanwhile share that one opening; two never run at once), keeps the first
// successful (installation, supervisor) for good, and routes STATUS and
// START to the supervisor. At most eight requests in progress. A missing
// descriptor or a preintent refusal becomes an admission-failure reply.
//
// Runs on one executor (the agent's strand), like its supervisor; nothing is
// retried.
class LocalBackendServiceDispatcher final : public LocalBackendRequestHandler {
 public:
  LocalBackendServiceDispatcher(Executor& executor,
                                std::shared_ptr<LocalBackendAgentFactory> factory);
  ~LocalBackendServiceDispatcher() override;

  // Throws LocalBackendAdmissionBudgetFailure (expired, capacity, mismatch),
  // LocalBackendCoreFailure (invalidState, contextMismatch) and the
  // factory's and supervisor's own failures.
  Task<LocalBackendReply> handle(LocalBackendRequest request,
                                 LocalBackendAdmissionContext admission) override;

  bool hasOwnerForTesting() const { return owner_.has_value(); }

 private:
  struct Owner {
    LocalBackendVerifiedInstallation installation;
    std::shared_ptr<LocalBackendSupervisor> supervisor;
  };

  Task<Owner> runOpening(LocalBackendAdmissionContext admission);
  Task<LocalBackendReply> dispatch(const LocalBackendRequest& request,
                                   const LocalBackendAdmissionContext& admission);
  void clearOpening(const crypto::UUID& token);

  const std::shared_ptr<LocalBackendAgentFactory> factory_;
  std::optional<SharedTask<Owner>> opening_;
  std::optional<crypto::UUID> openingID_;
  std::optional<Owner> owner_;
  std::set<std::array<std::uint8_t, 16>> pendingRequests_;
  std::optional<double> lastOpeningSettledAt_;
  std::optional<LocalBackendSupervisorClock> openingClock_;
  std::optional<LocalBackendWorkDeadline> openingDeadline_;
  TaskScope scope_;
};

}  // namespace norvale
