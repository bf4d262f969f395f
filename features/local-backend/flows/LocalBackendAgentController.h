#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/local-backend/flows/LocalBackendController.h"
#include "features/local-backend/flows/LocalBackendControllerEnvironment.h"
#include "features/local-backend/link/LocalBackendRegistrationState.h"
#include "features/local-backend/records/LocalBackendErrorCode.h"
#include "features/local-backend/records/LocalBackendOperationSnapshot.h"
#include "features/local-backend/records/LocalBackendStage.h"
#include "features/local-backend/records/LocalBackendSupervisorClock.h"
#include "features/local-backend/records/LocalBackendVerifiedInstallation.h"

namespace norvale {

class Executor;
class LocalBackendClient;
class LocalBackendReply;

// The application's controller of the local backend: verifies the
// installation descriptor, reads and registers the launch agent, sends
// START and STATUS through the client, and turns every answer, failure and
// five-second expiry into the projection of the shell's "localBackend" slot.
// Without an environment it only shows that the descriptor is required.
//
// Main thread only; its tasks resume there. Stale results are shut out by a
// read ticket per kind (setup, registration, check), the generation (raised
// by an owner change and by close) and the start ticket; the shell's
// commands must carry the current epoch. Once the agent reports another
// descriptor, every command is refused for good.
class LocalBackendAgentController final : public LocalBackendController {
 public:
  LocalBackendAgentController(Executor& executor,
                              std::optional<LocalBackendControllerEnvironment> environment,
                              std::string workspace, LocalBackendSupervisorClock clock,
                              LocalBackendErrorCode initialFailure,
                              std::optional<std::string> initialMessage,
                              std::function<bool()> canAct);
  ~LocalBackendAgentController() override;

  nlohmann::json projection() const override;
  void handle(std::string_view action, std::int64_t epoch) override;
  void updateOwner(const std::string& owner) override;
  void prepare() override;
  void close() override;

  std::int64_t epoch() const { return epoch_; }

 private:
  enum class ReadKind { setup, registration, check };
  struct ReadTicket {
    crypto::UUID id;
    std::int64_t owner;
    double startedAt;
    double until;
    TaskHandle deadline;
  };
  using Ticket = std::shared_ptr<ReadTicket>;

  bool busy() const;
  bool canStart() const;
  bool canCheckStatus() const;
  bool canRegisterService() const;
  bool canOpenServiceSettings() const;
  bool slotsEmpty() const;

  Ticket beginRead(ReadKind kind);
  bool isRead(ReadKind kind, const Ticket& ticket) const;
  void expire(ReadKind kind, const Ticket& ticket);
  void finishRead(ReadKind kind, const Ticket& ticket);
  std::optional<TaskHandle>& slot(ReadKind kind);
  Task<void> readDeadline(ReadKind kind, Ticket ticket);

  Task<void> setupRead(LocalBackendControllerEnvironment environment, Ticket ticket);
  void beginRegistration();
  Task<void> registrationRead(LocalBackendControllerEnvironment environment, Ticket ticket);
  Task<void> openSettings(LocalBackendControllerEnvironment environment, std::int64_t generation);
  void beginStart();
  Task<void> startRun(std::int64_t generation, LocalBackendVerifiedInstallation installation,
                      crypto::UUID ticket, std::string requestID, std::string operationID);
  void beginCheck();
  Task<void> checkRead(Ticket ticket, std::optional<std::string> operation,
                       LocalBackendControllerEnvironment environment,
                       LocalBackendVerifiedInstallation installation);
  std::shared_ptr<LocalBackendClient> currentClient(
      const LocalBackendVerifiedInstallation& installation);

  void adopt(const LocalBackendReply& reply);
  void classifyStartFailure(std::exception_ptr error, const std::string& requestID,
                            const std::string& operationID);
  void classifyStatusFailure(std::exception_ptr error, const std::optional<std::string>& operation);
  void presentState(LocalBackendRegistrationState state);
  void failure(LocalBackendErrorCode code, LocalBackendStage stage);
  void retainFailure(LocalBackendErrorCode code, LocalBackendStage stage,
                     std::optional<std::string> message);
  void presentDescriptorMismatch();
  void changed();

  // The phase the page shows: the controller's own before an operation is
  // known, else the operation's. Named for the page by wireName.
  enum class ShownPhase {
    unavailable,
    checking,
    notRegistered,
    requiresApproval,
    idle,
    starting,
    readyOwned,
    unknown,
    updateRequired,
    recoveryRequired,
    failed,
  };
  static std::string_view wireName(ShownPhase phase);
  static ShownPhase shown(LocalBackendOperationPhase phase);

  Executor& executor_;
  std::optional<LocalBackendControllerEnvironment> environment_;
  std::function<bool()> canAct_;
  const std::string workspace_;
  const LocalBackendSupervisorClock clock_;
  std::optional<LocalBackendVerifiedInstallation> installation_;
  std::shared_ptr<LocalBackendClient> client_;
  std::optional<LocalBackendRegistrationState> service_;
  std::optional<TaskHandle> setup_;
  std::optional<TaskHandle> startFlight_;
  std::optional<TaskHandle> checkFlight_;
  std::optional<TaskHandle> registrationFlight_;
  std::map<ReadKind, Ticket> reads_;
  std::optional<crypto::UUID> startTicket_;
  std::string owner_;
  std::int64_t generation_ = 0;
  bool closed_ = false;
  std::optional<std::string> operationID_;
  std::optional<std::string> dispatchedOperation_;
  std::optional<std::string> observedOccupiedOperation_;
  std::optional<LocalBackendOperationSnapshot> snapshot_;
  std::optional<std::string> readyNotified_;
  bool requiresCompatibleUpdate_ = false;
  ShownPhase phase_ = ShownPhase::unavailable;
  LocalBackendStage stage_ = LocalBackendStage::descriptor;
  std::optional<LocalBackendErrorCode> error_;
  std::string message_;
  std::int64_t epoch_ = 1;
  TaskScope scope_;
};

}  // namespace norvale
