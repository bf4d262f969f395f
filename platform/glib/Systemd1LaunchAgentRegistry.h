#pragma once

#include <memory>
#include <string>

#include "platform/session/LaunchAgentRegistry.h"

namespace norvale {

// The launch agent as a systemd user unit, over org.freedesktop.systemd1 on
// the session bus: GetUnitFileState, and EnableUnitFiles, Reload, StartUnit.
// Each call is a synchronous D-Bus call on a connection of its own (so it
// never touches the main context); callers run it on a worker thread.
std::unique_ptr<LaunchAgentRegistry> makeSystemd1LaunchAgentRegistry(std::string unit);

}  // namespace norvale
