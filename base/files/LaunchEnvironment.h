#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// Reads one variable of the launch environment: its value, or nothing when
// the variable is not set. A variable set to the empty string is set.
// Values are untrusted text; whoever reads them validates them.
using LaunchEnvironment = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment as it is when a variable is read. Read it during
// start-up only, before any other thread could change the environment.
LaunchEnvironment processLaunchEnvironment();

// A fixed set of variables (tests, or an environment captured once).
LaunchEnvironment launchEnvironmentFrom(std::map<std::string, std::string, std::less<>> variables);

}  // namespace norvale
