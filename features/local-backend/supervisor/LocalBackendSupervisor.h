#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/LivenessGate.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/local-backend/records/LocalBackendAdmissionContext.h"
#include "features/local-backend/records/LocalBackendReply.h"
#include "features/local-backend/records/LocalBackendRequest.h"
#include "features/local-backend/records/LocalBackendReservation.h"
#include "features/local-backend/records/LocalBackendReservedOperation.h"
#include "features/local-backend/records/LocalBackendVerifiedInstallation.h"

namespace norvale {

class Executor;
class LocalBackendOperationJournal;
class LocalBackendRuntimeDriver;

// Inside the helper agent: owns the single start operation of one verified
// installation. It admits START requests, reserves each new attempt in the
// journal, hands it to the runtime driver, follows its progress, records the
// settled outcome and answers every request with its `current` snapshot;
// STATUS requests for a runtime it may still own are answered after one
// shared observation of the runtime (at most eight waiting).
//
// Runs on one executor (its strand): every method and every task it starts
// runs there, so its fields change only between suspension points; each task
// carries the attempt and generation it was started for and changes nothing
// once they no longer match. Once a START is admitted, every failure, late
// answer or expired deadline of its attempt becomes the UNKNOWN snapshot
// (startUnknown), never an error. No polling: each timer is one wait on the
// clock. Destroying the supervisor abandons its tasks and pending replies.
class LocalBackendSupervisor {
 public:
  // Loads the journal within the admission's opening budget and recovers
  // `current` from it. Throws LocalBackendAdmissionBudgetFailure(expired),
  // LocalBackendCoreFailure (contextMismatch, invalidPayload) or the
  // journal's own error.
  static Task<std::unique_ptr<LocalBackendSupervisor>> open(
      Executor& executor, LocalBackendVerifiedInstallation installation,
      std::shared_ptr<LocalBackendOperationJournal> journal,
      std::shared_ptr<LocalBackendRuntimeDriver> driver,
      const LocalBackendAdmissionContext& admission);

  ~LocalBackendSupervisor();
  LocalBackendSupervisor(const LocalBackendSupervisor&) = delete;
  LocalBackendSupervisor& operator=(const LocalBackendSupervisor&) = delete;

  Task<LocalBackendReply> status(LocalBackendRequest request,
                                 LocalBackendAdmissionContext admission);
  Task<LocalBackendReply> start(LocalBackendRequest request,
                                LocalBackendAdmissionContext admission);

  const LocalBackendVerifiedInstallation& installation() const { return installation_; }
  const LocalBackendOperationSnapshot& current() const { return current_; }
  std::size_t statusWaiterCountForTesting() const { return statusWaiters_.size(); }

 private:
  using Attempt = LocalBackendReservedOperation;
  using Generation = crypto::UUID;
  struct StatusWaiter {
    std::string requestID;
    Completion<LocalBackendReply> reply;
  };

  LocalBackendSupervisor(Executor& executor, LocalBackendVerifiedInstallation installation,
                         std::shared_ptr<LocalBackendOperationJournal> journal,
                         std::shared_ptr<LocalBackendRuntimeDriver> driver,
                         LocalBackendSupervisorClock clock, LocalBackendOperationSnapshot current);

  // Tasks: each comes back here for every change of state.
  Task<void> reserveAttempt(LocalBackendAdmissionContext admission, Attempt attempt, Generation g);
  Task<void> waitForWholeDeadline(Attempt attempt, Generation g);
  Task<void> runAttempt(Attempt attempt, Generation g);
  Task<void> waitForStatusDeadline(Attempt attempt, Generation g, crypto::UUID statusID,
                                   double end);
  Task<void> observeRuntime(Attempt attempt, Generation g, crypto::UUID statusID,
                            LocalBackendWorkDeadline deadline);

  void resolveStartReply();
  bool reservationMatches(const Attempt& attempt, const Generation& g) const;
  void reservationFailed(const Attempt& attempt, const Generation& g);
  void reservationFinished(const LocalBackendReservation& reservation, const Attempt& attempt,
                           const Generation& g);
  void driverDispatchExpired(const Attempt& attempt, const Generation& g);
  void reservationUncertain(const Attempt& attempt);
  bool needsOwnedStatus() const;
  void beginStatus(const Attempt& attempt, const Generation& g, LocalBackendWorkDeadline deadline);
  bool statusMatches(const Attempt& attempt, const Generation& g,
                     const crypto::UUID& statusID) const;
  void resolveStatusWaiters();
  void statusDeadline(const Attempt& attempt, const Generation& g, const crypto::UUID& statusID);
  void completeStatus(const Attempt& attempt, const Generation& g, const crypto::UUID& statusID);
  void statusReadFailed(const Attempt& attempt, const Generation& g, const crypto::UUID& statusID);
  bool matches(const Attempt& attempt, const Generation& g) const;
  void progress(LocalBackendRuntimeProgress report, const Attempt& attempt, const Generation& g);
  Task<void> finished(LocalBackendOperationSnapshot result, Attempt attempt, Generation g,
                      LocalBackendWorkDeadline deadline);
  void failed(const Attempt& attempt, const Generation& g);
  void deadline(const Attempt& attempt, const Generation& g);
  // `current` = the UNKNOWN snapshot of the attempt; unchanged when it cannot be built.
  void becomeUnknown(const Attempt& attempt, LocalBackendStage stage,
                     std::optional<std::string> runtimeID);
  static LocalBackendOperationSnapshot recovery(const LocalBackendOperationSnapshot& snapshot);

  Executor& executor_;
  const LocalBackendVerifiedInstallation installation_;
  const std::shared_ptr<LocalBackendOperationJournal> journal_;
  const std::shared_ptr<LocalBackendRuntimeDriver> driver_;
  const LocalBackendSupervisorClock clock_;
  LocalBackendOperationSnapshot current_;
  std::optional<crypto::UUID> reservationToken_;
  std::optional<Attempt> operation_;
  std::optional<Generation> generation_;
  std::optional<TaskHandle> driverTask_;
  std::optional<TaskHandle> deadlineTask_;
  std::optional<TaskHandle> reconcileTask_;
  std::optional<TaskHandle> reservationTask_;
  std::optional<Completion<LocalBackendReply>> startReply_;
  std::optional<std::string> startRequestID_;
  bool admissionExpired_ = false;
  bool driverWasDispatched_ = false;
  std::optional<crypto::UUID> statusToken_;
  std::optional<TaskHandle> statusDeadlineTask_;
  bool statusExpired_ = false;
  double statusDeadlineAt_ = 0;
  std::vector<StatusWaiter> statusWaiters_;
  bool acceptingProgress_ = false;
  bool runtimeCallActive_ = false;
  bool finalizing_ = false;
  // Progress reports arrive on the driver's thread and post through it.
  const std::shared_ptr<LivenessGate> alive_ = std::make_shared<LivenessGate>();
  TaskScope scope_;
};

}  // namespace norvale
