/*
 * Turns a snapshot of the application's state into the flags canLogin and canRetryLogout.
 * compute() builds canLogin on loginContextAvailable() and adds startup and configuration, while
 * canRetryLogout has conditions of its own. The two are never true together, since a session in
 * storageFailure closes the login context.
 */
#include "features/account/rules/LoginAvailability.h"

#include <nlohmann/json.hpp>

namespace norvale {

namespace {

// An empty optional compares unequal to ready, so a missing coordinator counts as not ready.
bool startupReady(const LoginAvailabilityInputs& inputs) {
  return inputs.startup == NativeStartupCoordinator::Phase::ready;
}

}  // namespace

bool LoginAvailability::loginContextAvailable(const LoginAvailabilityInputs& inputs) {
  if (inputs.fixtureMode || inputs.terminating || inputs.workspaceClient || inputs.loginPanel) {
    return false;
  }
  return !inputs.session || *inputs.session == SessionState::signedOut ||
         *inputs.session == SessionState::reloginRequired;
}

nlohmann::json LoginAvailability::compute(const LoginAvailabilityInputs& inputs) {
  const bool canLogin = loginContextAvailable(inputs) && startupReady(inputs) &&
                        inputs.productionOrigin && inputs.launchConfiguration &&
                        (inputs.personalDiscovery || inputs.workspaceIsUUID);
  // loginPanel is not read here, so an open login sheet does not block the retry.
  const bool canRetryLogout = !inputs.fixtureMode && !inputs.terminating &&
                              !inputs.logoutInFlight && !inputs.workspaceClient &&
                              inputs.session == SessionState::storageFailure &&
                              startupReady(inputs);
  return {{"canLogin", canLogin}, {"canRetryLogout", canRetryLogout}};
}

}  // namespace norvale
