#pragma once

#include <memory>
#include <string_view>

#include "features/local-backend/link/LocalBackendServiceRegistering.h"

namespace norvale {

class Executor;
class LaunchAgentRegistry;

// The launch agent's registration through the user's service manager. The
// manager's blocking calls run on `strand` (never on the main loop); results
// come back to the awaiting task's executor. Unit file states map as:
// enabled, enabled-runtime, linked → enabled; disabled → notRegistered;
// masked, unknown or anything else → notFound. There is no approval step on
// this desktop, so requiresApproval never occurs and openSettings does nothing.
class LocalBackendServiceAdapter final : public LocalBackendServiceRegistering {
 public:
  // The socket unit that starts the agent on demand.
  static constexpr std::string_view unit = "jp.quorel.foundation.local-backend-agent.socket";

  LocalBackendServiceAdapter(std::shared_ptr<LaunchAgentRegistry> registry, Executor& strand)
      : registry_(std::move(registry)), strand_(strand) {}

  static LocalBackendRegistrationState stateOf(std::string_view unitFileState);

  Task<LocalBackendRegistrationState> state() override;
  Task<LocalBackendRegistrationState> registerService() override;
  Task<void> openSettings() override;

 private:
  std::shared_ptr<LaunchAgentRegistry> registry_;
  Executor& strand_;
};

}  // namespace norvale
