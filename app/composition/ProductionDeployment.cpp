/*
 * Starts from an empty result and sets the link origin first, so that the early returns for
 * fixture mode and for a rejected configuration still carry it.
 */
#include "app/composition/ProductionDeployment.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/lifecycle/LaunchInputs.h"
#include "features/launch/rules/NativeLaunchConfiguration.h"

namespace norvale {

ProductionAPI productionDeployment(const LaunchEnvironment& environment,
                                   const nlohmann::json& launchSettings,
                                   std::string_view secondLinkOrigin) {
  ProductionAPI api;
  if (!secondLinkOrigin.empty()) api.secondLinkOrigin = std::string(secondLinkOrigin);
  // Tested before the route is read, because a fixture launch can also carry an API URL.
  if (readLaunchInputs(environment).fixtureMode) return api;
  std::optional<NativeLaunchConfiguration> configuration;
  try {
    // Whether the bundle is signed decides only whether the route is
    // durable, never its origin or mode.
    configuration.emplace(environment, launchSettings, false);
  } catch (const std::exception&) {
    // A configuration that throws means no production origin; the error goes no further.
    return api;
  }
  if (configuration->mode() == NativeLaunchConfiguration::Mode::production)
    api.productionOrigin = configuration->origin();
  return api;
}

}  // namespace norvale
