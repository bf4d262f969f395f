#include "app/StartupGlue.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/LaunchState.h"
#include "app/StartupEnvironment.h"
#include "base/json/BridgeValues.h"
#include "features/account/flows/AccountFlows.h"
#include "features/account/flows/AccountState.h"
#include "features/launch/rules/NativeClientReadiness.h"
#include "features/local-backend/flows/LocalBackendController.h"
#include "features/notes/flows/ServiceReachability.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"
#include "platform/net/HTTPTransport.h"

namespace norvale {

namespace {

using Configuration = std::optional<NativeLaunchConfiguration>;

bool configurationUnchanged(StartupEnvironment& environment, const Configuration& captured) {
  return environment.launch().launchConfiguration == captured;
}

// The readiness check of the captured configuration over a transport of its
// own, kept alive for the whole exchange.
Task<void> checkReadiness(Configuration configuration,
                          std::function<std::unique_ptr<HTTPTransport>()> makeTransport) {
  if (!configuration) throw SessionFailure(SessionFailure::Kind::invalidConfiguration);
  std::unique_ptr<HTTPTransport> transport = makeTransport();
  co_await NativeClientReadiness::check(*transport, *configuration);
}

Task<void> restoreLogin(WeakPtr<StartupEnvironment> weak) {
  StartupEnvironment* self = weak.get();
  if (self == nullptr) co_return;
  co_await self->accountFlows().restoreProductionLogin();
}

void readyHandling(StartupEnvironment& d) {
  const AccountState& account = d.accountFlows().accountState();
  if (std::shared_ptr<APIClient> client = d.accountFlows().takeRestoringClient()) {
    // A client still renewing its tokens is handed over as it is: the
    // account flows take a refreshing session too.
    bool taken = false;
    if (isUsable(client->state())) {
      const auto& configuration = d.launch().launchConfiguration;
      if (configuration && configuration->workspaceMode() ==
                               NativeLaunchConfiguration::WorkspaceMode::personalDiscovery)
        taken = d.accountFlows().beginWorkspaceResolution(client, account.userID,
                                                          account.loginGeneration, true);
      else
        taken =
            d.accountFlows().adoptAuthenticatedClient(client, account.userID, account.workspace);
    }
    // Whatever refused the restored session, the user is not left without
    // a way in.
    if (!taken) {
      client->close();
      if (!account.api) d.accountFlows().showLogin();
    }
  } else if (!account.api) {
    d.accountFlows().showLogin();
  }
  d.publishShell(false);
}

}  // namespace

StartupGlue::StartupGlue(std::unique_ptr<StartupEnvironment> environment)
    : environment_(std::move(environment)) {}

StartupGlue::~StartupGlue() = default;

void StartupGlue::prepareStartup() {
  StartupEnvironment& d = *environment_;
  prepareLocalBackendController();

  const Configuration captured = d.launch().launchConfiguration;
  WeakPtr<StartupEnvironment> weak = d.weakPtr();
  auto makeTransport = d.makeTransport();
  auto check = [captured, makeTransport] { return checkReadiness(captured, makeTransport); };
  auto restore = [weak] { return restoreLogin(weak); };
  auto current = [weak, captured] {
    StartupEnvironment* self = weak.get();
    return self != nullptr && !self->launch().terminating &&
           configurationUnchanged(*self, captured);
  };
  LaunchState& launch = d.launch();
  if (launch.startup) launch.startup->close();
  launch.startup = std::make_unique<NativeStartupCoordinator>(
      d.mainExecutor(), captured.has_value(), check, restore, current);
  const std::uint64_t serial = ++launch.startupSerial;
  launch.startup->onChange = [weak, serial] {
    StartupEnvironment* self = weak.get();
    if (self != nullptr && self->launch().startupSerial == serial) self->publishShell(false);
  };
  launch.startup->onReady = [weak, serial] {
    StartupEnvironment* self = weak.get();
    if (self != nullptr && self->launch().startup && self->launch().startupSerial == serial)
      readyHandling(*self);
  };
  launch.startup->start();
}

void StartupGlue::prepareLocalBackendController() {
  StartupEnvironment& d = *environment_;
  LaunchState& launch = d.launch();
  LocalBackendServiceFactory* factory = d.localBackendFactory();
  if (launch.fixtureMode || !launch.launchConfiguration ||
      launch.launchConfiguration->mode() != NativeLaunchConfiguration::Mode::local ||
      !launch.launchConfiguration->durable() || launch.localBackendController || factory == nullptr)
    return;

  const Configuration captured = launch.launchConfiguration;
  WeakPtr<StartupEnvironment> weak = d.weakPtr();
  auto canAct = [weak, captured] {
    StartupEnvironment* self = weak.get();
    if (self == nullptr || self->launch().terminating || !configurationUnchanged(*self, captured))
      return false;
    return self->mainWindowFree();
  };
  launch.localBackendController = factory->makeController(captured->workspace(), canAct);
  if (!launch.localBackendController) return;
  const std::uint64_t serial = ++launch.localBackendSerial;
  auto isCurrent = [serial](StartupEnvironment& self) {
    return self.launch().localBackendController && self.launch().localBackendSerial == serial;
  };
  launch.localBackendController->onChange = [weak, isCurrent] {
    StartupEnvironment* self = weak.get();
    if (self != nullptr && isCurrent(*self)) self->publishShell(false);
  };
  launch.localBackendController->onOwnedReady = [weak, isCurrent, captured] {
    StartupEnvironment* self = weak.get();
    if (self == nullptr || !isCurrent(*self) || self->launch().terminating ||
        !configurationUnchanged(*self, captured))
      return;
    auto& startup = self->launch().startup;
    if (startup && startup->phase() == NativeStartupCoordinator::Phase::waiting) {
      startup->retry();
      return;
    }
    if (!self->sessionUsable()) return;
    ServiceReachability& connection = self->serviceReachability();
    const nlohmann::json snapshot = connection.connectionSnapshot();
    if (auto epoch = integer(member(snapshot, "epoch"), 0, kMaxSafeInteger))
      connection.retryConnection(*epoch);
  };
  launch.localBackendController->prepare();
}

nlohmann::json StartupGlue::localBackendProjection() const {
  const auto& controller = environment_->launch().localBackendController;
  return controller ? controller->projection() : nlohmann::json();
}

}  // namespace norvale
