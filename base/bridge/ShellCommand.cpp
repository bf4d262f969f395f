/*
 * Makes command values, either from parts moved in or by carrying an existing command into another
 * context epoch.
 */
#include "base/bridge/ShellCommand.h"

#include <utility>

namespace norvale {

ShellCommand::ShellCommand(std::int64_t contextEpoch, std::string action, nlohmann::json payload)
    : contextEpoch_(contextEpoch), action_(std::move(action)), payload_(std::move(payload)) {}

// Copies the action and payload, so the original keeps its own epoch.
ShellCommand ShellCommand::confirmedIn(std::int64_t contextEpoch) const {
  return ShellCommand(contextEpoch, action_, payload_);
}

ShellCommand ShellCommand::forTesting(std::int64_t contextEpoch, std::string action,
                                      nlohmann::json payload) {
  return ShellCommand(contextEpoch, std::move(action), std::move(payload));
}

}  // namespace norvale
