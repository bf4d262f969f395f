#pragma once

#include <memory>
#include <string>

#include "platform/session/IdleSleepInhibitor.h"

namespace norvale {

class LogindConnection;

// Holds idle sleep off through systemd-logind: each hold is one
// Manager.Inhibit("idle", who, reason, "block") whose file descriptor the hold
// keeps open, and destroying the hold closes it. Idle only, so that a sleep
// the user asks for still happens (and interrupts the capture as it should).
// A refusal, no answer in time or no logind gives nullptr; the first such
// failure is logged (once per inhibitor). Owns its private
// bus connection; holds stay valid after the inhibitor is gone (logind keeps
// an inhibitor while its descriptor is open). Main thread only; each
// inhibit() blocks for at most one short call.
class LogindIdleSleepInhibitor final : public IdleSleepInhibitor {
 public:
  // On the system bus; `who` names the application in logind's list of
  // inhibitors. Never nullptr: without a bus every hold is refused.
  static std::unique_ptr<LogindIdleSleepInhibitor> createForSystemBus(const std::string& who);
  // On the bus at `busAddress`.
  static std::unique_ptr<LogindIdleSleepInhibitor> create(const std::string& busAddress,
                                                          const std::string& who);
  ~LogindIdleSleepInhibitor() override;
  LogindIdleSleepInhibitor(const LogindIdleSleepInhibitor&) = delete;
  LogindIdleSleepInhibitor& operator=(const LogindIdleSleepInhibitor&) = delete;

  std::unique_ptr<IdleSleepInhibition> inhibit(const std::string& reason) override;

 private:
  LogindIdleSleepInhibitor(std::unique_ptr<LogindConnection> connection, const std::string& who);
  std::unique_ptr<LogindConnection> connection_;
  std::string who_;
  bool refusalLogged_ = false;
};

}  // namespace norvale
