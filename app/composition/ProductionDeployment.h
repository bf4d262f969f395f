#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/files/LaunchEnvironment.h"
#include "features/account/access/ProductionAPI.h"

namespace norvale {

// The production service's origins as this installation is deployed: the
// origin of the launch configuration when it names the production mode
// (none in fixture mode, in local mode or without a valid configuration),
// and `secondLinkOrigin`, the build's second origin of invitation links,
// when it is not empty. Reads the same inputs the launch does, so both
// agree on the origin.
ProductionAPI productionDeployment(const LaunchEnvironment& environment,
                                   const nlohmann::json& launchSettings,
                                   std::string_view secondLinkOrigin);

}  // namespace norvale
