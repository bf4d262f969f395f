#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace norvale {

// One command of the shell page, admitted by the shell's validator: the
// shell context the page held when it sent it, the action name in upper
// snake case, and the action's payload object exactly as parsed, already
// checked against that action's rules. Kept below the features, so that each
// feature's flows can take the commands meant for it without seeing the shell.
// An immutable value; only ShellValidator makes one (it is named here, not
// included: the admission stays the shell's, tests of the consumers use
// forTesting). Copyable, any thread.
class ShellCommand {
 public:
  std::int64_t contextEpoch() const { return contextEpoch_; }
  const std::string& action() const { return action_; }
  const nlohmann::json& payload() const { return payload_; }

  // The same command carried into a later shell context: for a command the
  // user confirmed through a native question, which advanced the context
  // while it was up (a replay of the command must not be taken for stale).
  ShellCommand confirmedIn(std::int64_t contextEpoch) const;

  // A command that did not go through admission, for tests of the code that
  // consumes commands. Never use it on text from a page.
  static ShellCommand forTesting(std::int64_t contextEpoch, std::string action,
                                 nlohmann::json payload);

  bool operator==(const ShellCommand&) const = default;

 private:
  friend class ShellValidator;

  ShellCommand(std::int64_t contextEpoch, std::string action, nlohmann::json payload);

  std::int64_t contextEpoch_;
  std::string action_;
  nlohmann::json payload_;
};

}  // namespace norvale
