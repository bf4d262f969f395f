#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "features/launch/rules/NativeStartupCoordinator.h"
#include "features/session/rules/SessionState.h"

namespace norvale {

// Everything the two login flags read of the application's state.
struct LoginAvailabilityInputs {
  bool fixtureMode = false;
  bool terminating = false;
  bool workspaceClient = false;
  std::optional<SessionState> session;  // none: no client
  bool loginPanel = false;
  bool logoutInFlight = false;
  std::optional<NativeStartupCoordinator::Phase> startup;  // none: no coordinator
  bool productionOrigin = false;
  bool launchConfiguration = false;
  bool personalDiscovery = false;  // the launch configuration's mode
  bool workspaceIsUUID = false;
};

// The shell's "loginAvailability" slot: exactly {"canLogin",
// "canRetryLogout"}. Pure.
class LoginAvailability {
 public:
  LoginAvailability() = delete;

  // No fixture mode, not terminating, no workspace resolution, no client or a
  // signed-out or re-login client, no login sheet up.
  static bool loginContextAvailable(const LoginAvailabilityInputs& inputs);
  static nlohmann::json compute(const LoginAvailabilityInputs& inputs);
};

}  // namespace norvale
