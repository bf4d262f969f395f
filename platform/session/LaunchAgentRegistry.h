#pragma once

#include <string>

namespace norvale {

// The user's service manager, for one launch agent that starts on demand
// (a socket unit). Calls block while the manager answers: run them off the
// main thread. Thread-safe.
class LaunchAgentRegistry {
 public:
  virtual ~LaunchAgentRegistry() = default;

  // The unit file's state as the manager names it ("enabled",
  // "enabled-runtime", "linked", "disabled", "masked", ...); "" when the
  // manager does not know the unit or cannot be asked.
  virtual std::string unitFileState() = 0;
  // Enables the unit, reloads the manager and starts the unit. Throws
  // std::runtime_error with the manager's message.
  virtual void enableAndStart() = 0;
};

}  // namespace norvale
