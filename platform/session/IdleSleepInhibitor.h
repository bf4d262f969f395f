#pragma once

#include <memory>
#include <string>

namespace norvale {

// One hold on the machine's idle sleep. Destroying it ends the hold. Main
// thread only.
class IdleSleepInhibition {
 public:
  virtual ~IdleSleepInhibition() = default;
};

// Keeps the machine from sleeping on idle while the application does work
// the user started (an audio capture). Main thread only.
class IdleSleepInhibitor {
 public:
  virtual ~IdleSleepInhibitor() = default;

  // Takes a hold labelled `reason` (shown by the desktop in its list of
  // inhibitors). Gives nullptr when the desktop refuses; the caller carries
  // on without the hold. Never throws.
  virtual std::unique_ptr<IdleSleepInhibition> inhibit(const std::string& reason) = 0;
};

}  // namespace norvale
